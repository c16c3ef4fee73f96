#include "orientation/Phase.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/Platform.h"

namespace tavrix {

namespace {

// Crystal records put 0 or -1 in LaueGroup when they do not know it; only
// numbers above the last group make the user choose one.
constexpr std::int32_t kLastLaueGroup = 11;

std::int32_t InferLaueGroup(float a, float b, float c, float alpha, float beta, float gamma) {
  // Exact comparisons on purpose: a cell typed as 89.99 is not cubic, and
  // files carry 90 and 120 exactly.
  if (gamma == 120.0f && alpha == 90.0f && beta == 90.0f && a == b) return 9;
  if (gamma == 90.0f) {
    if (beta == 90.0f && alpha == 90.0f) {
      if (a != b) return 3;
      if (b == c) return 11;
      return 5;
    }
    if (beta == 90.0f) return 2;
    return 1;
  }
  if (a == b && b == c) return 7;
  return 1;
}

}  // namespace

std::string LaueGroupPrompt(const std::string& Name) {
  static constexpr const char* kLines[] = {
      "1 : Triclinic",       "2 : Monoclinic", "3 : Orthorombic", "4 : Tetragonal 4m",
      "5 : Tetragonal 4mmm", "6 : Trigonal 3", "7 : Trigonal 3m", "8 : Hexagonal 6m",
      "9 : Hexagonal 6mmm",  "10: Cubic m3",   "11: Cubic m3m"};
  std::string text = "Please enter the Laue group of " + Name + ":\r\n";
  for (const char* line : kLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

TLaueGroupSource AskTheUserForLaueGroup() {
  TLaueGroupSource source;
  source.Ask = [](const std::string& Name) {
    // OK and Cancel are not told apart: an empty field fails to parse like
    // any other text that is not a number, and no phase is made.
    const std::string answer = InputBox(kLaueGroupCaption, LaueGroupPrompt(Name), "").value_or("");
    return StrToInt(answer);
  };
  return source;
}

std::int32_t LaueGroupFor(std::int32_t Recorded, const std::string& PhaseName,
                          const TLaueGroupSource& Laue) {
  if (Recorded <= kLastLaueGroup) return Recorded;
  if (Laue.Group) return *Laue.Group;
  if (Laue.Ask) return Laue.Ask(PhaseName);
  throw LaueGroupMissing(PhaseName);
}

TPhase::TPhase(TCrySet Cry) : TPhase(Cry, AskTheUserForLaueGroup()) {}

TPhase::TPhase(TCrySet Cry, const TLaueGroupSource& Laue) {
  const std::size_t len = strnlen(Cry.StructureName, sizeof Cry.StructureName);
  Name = Cp1252ToUtf8(std::string_view(Cry.StructureName, len));

  const std::int32_t group = LaueGroupFor(Cry.LaueGroup, Name, Laue);
  BuildSymQuat(Sym, group);
  a = Cry.aCell;
  b = Cry.bCell;
  c = Cry.cCell;
  alpha = Cry.alfa;
  beta = Cry.beta;
  gamma = Cry.gamma;
  LaueGroup = group;
  Spacegroup = Cry.SpaceGroup;
}

TPhase::TPhase(std::string Name, float a, float b, float c, float alpha, float beta, float gamma)
    : LaueGroup(1),
      Spacegroup(0),
      Name(std::move(Name)),
      a(a),
      b(b),
      c(c),
      alpha(alpha),
      beta(beta),
      gamma(gamma) {
  LaueGroup = InferLaueGroup(a, b, c, alpha, beta, gamma);
  BuildSymQuat(Sym, LaueGroup);
}

void TPhase::assign(const TPhase& Phase) {
  if (this == &Phase) return;
  Name = Phase.Name;
  Sym = Phase.Sym;
  a = Phase.a;
  b = Phase.b;
  c = Phase.c;
  alpha = Phase.alpha;
  beta = Phase.beta;
  gamma = Phase.gamma;
  LaueGroup = Phase.LaueGroup;
  Spacegroup = Phase.Spacegroup;
}

}  // namespace tavrix
