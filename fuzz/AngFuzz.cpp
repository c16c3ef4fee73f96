// The ANG reader on any bytes: a clean answer (a map, or an error of the
// tavrix family naming the file) and never a crash, a hang or an allocation
// beyond the file's size.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "tavrix/map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string path = tavrix::fuzz::WriteInput("input.ang", Data, Size);
  try {
    const tavrix::Map map = tavrix::read_map(path);
    tavrix::fuzz::UseMap(map, false);
  } catch (const tavrix::Error& e) {
    tavrix::fuzz::Refused(e);
  }
  return 0;
}
