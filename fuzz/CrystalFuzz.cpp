// The crystal-file reader on any bytes: a filled record or false with a
// reason, never a crash; a record it fills makes a phase.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "map/Channel5Lib.h"
#include "orientation/Phase.h"
#include "tavrix/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string path = tavrix::fuzz::WriteInput("input.cry", Data, Size);
  tavrix::TCrySet cry;
  std::string why;
  if (!tavrix::InitCrySet(cry, path, &why)) {
    if (why.empty()) __builtin_trap();  // false always says why
    return 0;
  }
  tavrix::TLaueGroupSource laue;
  laue.Group = 11;
  const tavrix::TPhase phase(cry, laue);
  (void)phase;
  return 0;
}
