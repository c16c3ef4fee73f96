// Phases: construction from a crystal record and from a lattice, the
// Laue-group prompt, and assign.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "orientation/Phase.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"

namespace tavrix {
namespace {

TCrySet MakeCry(const std::string& structureName, std::int32_t laueGroup,
                std::int32_t spaceGroup = 225) {
  TCrySet cry{};
  std::memcpy(cry.StructureName, structureName.data(),
              std::min(structureName.size(), sizeof cry.StructureName));
  std::memcpy(cry.CryName, "not the structure name", 22);
  cry.aCell = 3.6149f;
  cry.bCell = 3.6149f;
  cry.cCell = 3.6149f;
  cry.alfa = 90.0f;
  cry.beta = 90.0f;
  cry.gamma = 90.0f;
  cry.LaueGroup = laueGroup;
  cry.SpaceGroup = spaceGroup;
  return cry;
}

const char* const kPromptForCopper =
    "Please enter the Laue group of Copper:\r\n"
    "1 : Triclinic\r\n"
    "2 : Monoclinic\r\n"
    "3 : Orthorombic\r\n"
    "4 : Tetragonal 4m\r\n"
    "5 : Tetragonal 4mmm\r\n"
    "6 : Trigonal 3\r\n"
    "7 : Trigonal 3m\r\n"
    "8 : Hexagonal 6m\r\n"
    "9 : Hexagonal 6mmm\r\n"
    "10: Cubic m3\r\n"
    "11: Cubic m3m\r\n";

TEST(PhaseFromCrySet, TakesTheRecordsFields) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TCrySet cry = MakeCry("Copper", 11, 225);
  cry.bCell = -0.0f;   // lattice values are copied bit for bit, untested
  cry.gamma = 1e-40f;  // a subnormal survives too
  const TPhase phase(cry);
  EXPECT_TRUE(rec.Prompts.empty());
  EXPECT_EQ(phase.Name, "Copper");
  EXPECT_EQ(phase.LaueGroup, 11);
  EXPECT_EQ(phase.Spacegroup, 225);
  EXPECT_EQ(phase.Sym.size(), 24u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(phase.a), std::bit_cast<std::uint32_t>(cry.aCell));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(phase.b), std::bit_cast<std::uint32_t>(-0.0f));
  EXPECT_EQ(phase.c, cry.cCell);
  EXPECT_EQ(phase.alpha, cry.alfa);
  EXPECT_EQ(phase.beta, cry.beta);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(phase.gamma), std::bit_cast<std::uint32_t>(1e-40f));
}

TEST(PhaseFromCrySet, GroupsUpToElevenAreTakenWithoutAsking) {
  struct Case {
    std::int32_t group;
    std::size_t operators;
  } cases[] = {{11, 24}, {1, 1}, {7, 6}, {0, 0}, {-1, 0}, {-2147483647 - 1, 0}};
  for (const Case& c : cases) {
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    rec.InputAnswers.push_back("3");  // must stay unused
    const TPhase phase(MakeCry("Iron", c.group));
    EXPECT_TRUE(rec.Prompts.empty()) << c.group;
    EXPECT_EQ(phase.LaueGroup, c.group);
    EXPECT_EQ(phase.Sym.size(), c.operators) << c.group;
  }
}

TEST(PhaseFromCrySet, AsksOnceForAGroupAboveEleven) {
  struct Case {
    std::int32_t recordGroup;
    std::string answer;
    std::int32_t group;
    std::size_t operators;
  } cases[] = {{12, "7", 7, 6}, {12, "15", 15, 0}, {1000, " 11", 11, 24}, {12, "-3", -3, 0}};
  for (const Case& c : cases) {
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    rec.InputAnswers.push_back(c.answer);
    const TPhase phase(MakeCry("Copper", c.recordGroup, 62));
    ASSERT_EQ(rec.Prompts.size(), 1u) << c.answer;
    EXPECT_EQ(rec.Prompts[0].Caption, "LaueGroup Needed");
    EXPECT_EQ(rec.Prompts[0].Text, kPromptForCopper);
    EXPECT_EQ(rec.Prompts[0].Initial, "");
    EXPECT_EQ(phase.LaueGroup, c.group) << c.answer;
    EXPECT_EQ(phase.Sym.size(), c.operators) << c.answer;
    EXPECT_EQ(phase.Spacegroup, 62);
  }
}

TEST(PhaseFromCrySet, AnAnswerThatIsNoNumberFails) {
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("abc"), std::optional<std::string>("7.0")}) {
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    rec.InputAnswers.push_back(answer);  // nullopt: the box was cancelled
    EXPECT_THROW(TPhase phase(MakeCry("Copper", 12)), ConvertError) << answer.value_or("<cancel>");
    EXPECT_EQ(rec.Prompts.size(), 1u);
  }
}

TEST(PhaseFromCrySet, NameEndsAtTheFirstNulOrFillsTheField) {
  struct Case {
    std::string bytes;
    std::string name;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTU", "ABCDEFGHIJKLMNOPQRSTU"},  // 21 bytes, no NUL
      {std::string("Ni\0junk", 7), "Ni"},
      {"", ""},
      {"Fe\xE9\x80", "Fe\xC3\xA9\xE2\x82\xAC"},  // code page 1252: e acute, euro
  };
  for (const Case& c : cases) {
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    const TPhase phase(MakeCry(c.bytes, 5));
    EXPECT_EQ(phase.Name, c.name);
  }
  // The prompt quotes the converted name.
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  rec.InputAnswers.push_back("9");
  const TPhase phase(MakeCry("Fe\xE9", 12));
  ASSERT_EQ(rec.Prompts.size(), 1u);
  const std::string head = "Please enter the Laue group of Fe\xC3\xA9:\r\n1 : Triclinic";
  EXPECT_EQ(rec.Prompts[0].Text.substr(0, head.size()), head);
}

TEST(LaueGroupPrompt, ListsTheElevenGroups) {
  EXPECT_EQ(LaueGroupPrompt("Copper"), kPromptForCopper);
}

TEST(PhaseFromLattice, InfersTheLaueGroupByExactComparisons) {
  struct Case {
    float a, b, c, alpha, beta, gamma;
    std::int32_t group;
  } cases[] = {
      {3.6f, 3.6f, 3.6f, 90, 90, 90, 11},
      {2.95f, 2.95f, 4.68f, 90, 90, 120, 9},
      {3, 3, 3, 90, 90, 120, 9},
      {4, 4, 6, 90, 90, 90, 5},
      {4, 5, 6, 90, 90, 90, 3},
      {5, 6, 7, 100, 90, 90, 2},
      {3.6f, 3.6f, 3.6f, 89.99f, 90, 90, 2},
      {5, 6, 7, 90, 100, 90, 1},
      {5, 5, 5, 80, 80, 80, 7},
      {5, 5, 6, 80, 80, 80, 1},
      {3, 4, 5, 90, 90, 120, 1},
      {4, 4, 4, 90, 90, 119.99f, 7},
      {4, 4, 6, 90, 89.99f, 120, 1},
      {4, 4.0001f, 4, 90, 90, 90, 3},
  };
  for (const Case& c : cases) {
    const TPhase phase("Ph", c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
    EXPECT_EQ(phase.LaueGroup, c.group)
        << c.a << " " << c.b << " " << c.c << " " << c.alpha << " " << c.beta << " " << c.gamma;
    TSymQuat expected;
    BuildSymQuat(expected, c.group);
    EXPECT_EQ(phase.Sym, expected);
    EXPECT_EQ(phase.Spacegroup, 0);
    EXPECT_EQ(phase.Name, "Ph");
    EXPECT_EQ(phase.a, c.a);
    EXPECT_EQ(phase.b, c.b);
    EXPECT_EQ(phase.c, c.c);
    EXPECT_EQ(phase.alpha, c.alpha);
    EXPECT_EQ(phase.beta, c.beta);
    EXPECT_EQ(phase.gamma, c.gamma);
  }
}

TEST(Phase, DefaultIsEmptyAndAssignCopiesEverything) {
  TPhase copy;
  EXPECT_EQ(copy.LaueGroup, 0);
  EXPECT_EQ(copy.Spacegroup, 0);
  EXPECT_TRUE(copy.Name.empty());
  EXPECT_TRUE(copy.Sym.empty());
  EXPECT_EQ(copy.a + copy.b + copy.c + copy.alpha + copy.beta + copy.gamma, 0.0f);

  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TCrySet cry = MakeCry("Zirconium", 9, 194);
  cry.cCell = 5.147f;
  cry.gamma = 120.0f;
  const TPhase source(cry);
  copy.assign(source);
  EXPECT_EQ(copy.Name, "Zirconium");
  EXPECT_EQ(copy.Sym, source.Sym);
  EXPECT_EQ(copy.LaueGroup, 9);
  EXPECT_EQ(copy.Spacegroup, 194);
  EXPECT_EQ(copy.a, source.a);
  EXPECT_EQ(copy.b, source.b);
  EXPECT_EQ(copy.c, 5.147f);
  EXPECT_EQ(copy.alpha, source.alpha);
  EXPECT_EQ(copy.beta, source.beta);
  EXPECT_EQ(copy.gamma, 120.0f);

  // Assigning over a phase with a longer list replaces it; self-assign keeps it.
  TPhase cubic("Cu", 3.6f, 3.6f, 3.6f, 90, 90, 90);
  cubic.assign(source);
  EXPECT_EQ(cubic.Sym.size(), 12u);
  cubic.assign(cubic);
  EXPECT_EQ(cubic.Sym.size(), 12u);
  EXPECT_EQ(cubic.Name, "Zirconium");
}

}  // namespace
}  // namespace tavrix
