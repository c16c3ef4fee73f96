// One crystallographic phase of a map.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "orientation/CrySet.h"
#include "orientation/Quat.h"

namespace tavrix {

// Caption and text of the question asked when a crystal record names no Laue
// group (see TPhase(TCrySet)).
inline constexpr const char* kLaueGroupCaption = "LaueGroup Needed";

// Where a phase whose crystal record names no Laue group (a number above 11)
// gets one: the caller's Group for every such phase, else the answer of Ask
// (given the phase's name). With neither, making the phase raises
// LaueGroupMissing.
struct TLaueGroupSource {
  std::optional<std::int32_t> Group;
  std::function<std::int32_t(const std::string& PhaseName)> Ask;
};

// The desktop's source: asks once per phase through the platform's input box
// (kLaueGroupCaption, LaueGroupPrompt) and parses the answer as an integer,
// raising ConvertError when it is not one (the empty text of a cancelled box
// included).
TLaueGroupSource AskTheUserForLaueGroup();

// The Laue group a phase named PhaseName takes when its file records
// Recorded: Recorded itself up to 11 (0 and below too), else the group from
// Laue as described there (LaueGroupMissing when Laue has none).
std::int32_t LaueGroupFor(std::int32_t Recorded, const std::string& PhaseName,
                          const TLaueGroupSource& Laue);

class TPhase {
 public:
  TSymQuat Sym;                          // operators of LaueGroup (BuildSymQuat)
  std::int32_t LaueGroup = 0;            // 1..11; other values are stored too
  std::int32_t Spacegroup = 0;           // 0 when the source gives none
  std::string Name;                      // UTF-8
  float a = 0, b = 0, c = 0;             // lattice lengths
  float alpha = 0, beta = 0, gamma = 0;  // lattice angles, degrees

  // Every number 0, Name and Sym empty.
  TPhase() = default;

  // From a crystal record (taken by value). A LaueGroup above 11 is taken
  // from Laue.
  TPhase(TCrySet Cry, const TLaueGroupSource& Laue);

  // The same, asking the user for a missing Laue group
  // (AskTheUserForLaueGroup).
  explicit TPhase(TCrySet Cry);

  // From a name and a lattice; Spacegroup 0 and the Laue group inferred from
  // the lattice by exact float comparisons.
  TPhase(std::string Name, float a, float b, float c, float alpha, float beta, float gamma);

  // Makes this phase a copy of Phase.
  void assign(const TPhase& Phase);
};

// The prompt text of the Laue-group question for a phase named Name.
std::string LaueGroupPrompt(const std::string& Name);

}  // namespace tavrix
