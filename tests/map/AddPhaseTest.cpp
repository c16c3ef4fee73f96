// Adding phases to a loaded map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::TempDir;
using test::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The sample project: one phase, 625 pixels.
TEBSDMap LoadedMap() {
  // Read with window handle 0; the EXPECT lets a failed read show up inside the calling test.
  TEBSDMap map;
  EXPECT_TRUE(map.Read(test::BundledData("defdap-25x25.cpr"), 0, false, false));
  return map;
}

// The one scripted dialog answer stands for the file picked in the open dialog; the test then
// checks the dialog's settings, the lattice and group values taken from the record, and that no
// message was shown.
TEST(AddPhase, TheChosenCrystalFileBecomesTheNextPhase) {
  TempDir dir;
  const std::string cry = dir.File("Ti-Hex.cry");
  WriteBytes(cry,
             "[Phase]\r\nStructureName=Ti-Hex\r\nReference=[Titanhex v3.cry]\r\na=2.954\r\n"
             "b=2.954\r\nc=4.729\r\nalpha=90\r\nbeta=90\r\ngamma=120\r\nLaueGroup=9\r\n"
             "SpaceGroup=194\r\n");
  TEBSDMap map = LoadedMap();
  // A copy of the pixel phases, to show that adding a phase only extends ListPhase.
  const std::vector<std::int32_t> pixels = map.PhaseID;
  RecordingPlatform rec;
  rec.DialogAnswers.push_back(cry);
  ScopedPlatform scope(rec);
  map.AddPhase();
  ASSERT_EQ(rec.Dialogs.size(), 1u);
  EXPECT_FALSE(rec.Dialogs[0].Save);
  EXPECT_EQ(rec.Dialogs[0].Filter, "CRY files (*.cry)|*.cry|");
  EXPECT_EQ(rec.Dialogs[0].InitialDir, "C:\\Channel5\\examples");
  ASSERT_EQ(map.ListPhase.size(), 2u);
  const TPhase& p = *map.ListPhase[1];
  EXPECT_EQ(p.Name, "Ti-Hex");
  EXPECT_EQ(p.a, 2.954f);
  EXPECT_EQ(p.c, 4.729f);
  EXPECT_EQ(p.gamma, 120.0f);
  EXPECT_EQ(p.LaueGroup, 9);
  EXPECT_EQ(p.Spacegroup, 194);
  EXPECT_FALSE(p.Sym.empty());
  EXPECT_EQ(map.PhaseID, pixels);  // no pixel changes phase
  EXPECT_TRUE(rec.Messages.empty());
}

TEST(AddPhase, CancellingTheDialogChangesNothing) {
  TEBSDMap map = LoadedMap();
  RecordingPlatform rec;  // no scripted answer: the dialog is cancelled
  ScopedPlatform scope(rec);
  map.AddPhase();
  EXPECT_EQ(rec.Dialogs.size(), 1u);
  EXPECT_EQ(map.ListPhase.size(), 1u);
  EXPECT_TRUE(rec.Messages.empty());
}

TEST(AddPhase, AnUnreadableCrystalFileIsReportedAndAddsNothing) {
  TempDir dir;
  const std::string cry = dir.File("binary.cry");
  // Seven bytes that are not the text form of a crystal record.
  WriteBytes(cry, std::string("\x01\x00\x00\x00HKL", 7));
  TEBSDMap map = LoadedMap();
  RecordingPlatform rec;
  rec.DialogAnswers.push_back(cry);
  ScopedPlatform scope(rec);
  map.AddPhase();
  // Nothing is appended; the failure is reported through one recorded message and no exception
  // leaves AddPhase.
  EXPECT_EQ(map.ListPhase.size(), 1u);
  ASSERT_EQ(rec.Messages.size(), 1u);
  EXPECT_THAT(rec.Messages[0], HasSubstr("The crystal file " + cry + " could not be read!\n"));
  EXPECT_THAT(rec.Messages[0], HasSubstr("text form"));
}

TEST(AddPhase, ACrystalWithoutLaueGroupAsksForIt) {
  TempDir dir;
  const std::string cry = dir.File("odd.cry");
  WriteBytes(cry, "StructureName=Odd\na=1\nb=2\nc=3\nalpha=90\nbeta=90\ngamma=90\n");
  TEBSDMap map = LoadedMap();
  RecordingPlatform rec;
  rec.DialogAnswers.push_back(cry);
  // The answer typed into the prompt that asks for the missing Laue group.
  rec.InputAnswers.push_back("3");
  ScopedPlatform scope(rec);
  map.AddPhase();
  ASSERT_EQ(rec.Prompts.size(), 1u);
  EXPECT_EQ(rec.Prompts[0].Caption, "LaueGroup Needed");
  ASSERT_EQ(map.ListPhase.size(), 2u);
  EXPECT_EQ(map.ListPhase[1]->LaueGroup, 3);

  // Cancelling the question ends with the conversion error and adds nothing.
  rec.DialogAnswers.push_back(cry);
  // A dialog answer is queued but no prompt answer is, so the Laue group prompt is cancelled and
  // AddPhase throws ConvertError with the two phases left as they were.
  EXPECT_THROW(map.AddPhase(), ConvertError);
  EXPECT_EQ(map.ListPhase.size(), 2u);
}

TEST(AddPhase, TheFormWithArgumentsMakesAndAppendsThePhase) {
  TEBSDMap map = LoadedMap();
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  // No file dialog is shown and, with a group of 9, no prompt; the values are stored as given.
  map.AddPhase("Zirconium (alpha) hexagonal", "[Zr4.cry]", 3.232f, 3.232f, 5.147f, 90, 90, 120, 9,
               194);
  ASSERT_EQ(map.ListPhase.size(), 2u);
  const TPhase& p = *map.ListPhase[1];
  EXPECT_EQ(p.Name, "Zirconium (alpha) hexagonal");  // kept whole
  EXPECT_EQ(p.b, 3.232f);
  EXPECT_EQ(p.c, 5.147f);
  EXPECT_EQ(p.alpha, 90.0f);
  EXPECT_EQ(p.gamma, 120.0f);
  EXPECT_EQ(p.LaueGroup, 9);
  EXPECT_EQ(p.Spacegroup, 194);
  EXPECT_FALSE(p.Sym.empty());
  EXPECT_TRUE(rec.Prompts.empty());

  // A Laue group above 11 is asked for, as for a crystal record.
  rec.InputAnswers.push_back("11");
  // Group 15 is above 11, so the prompt is shown and its answer 11 replaces it.
  map.AddPhase("Unknown", "", 4, 4, 4, 90, 90, 90, 15, 0);
  ASSERT_EQ(rec.Prompts.size(), 1u);
  EXPECT_EQ(map.ListPhase[2]->LaueGroup, 11);
}

}  // namespace
}  // namespace tavrix
