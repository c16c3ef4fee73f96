// A Channel 5 project on any bytes: the input is the .cpr text, then (after
// the line "=====crc=====", when present) the bytes of its .crc. Seeds hold a
// real pair, so that mutations of either half reach the reader's checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "tavrix/map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  constexpr std::string_view kMarker = "\n=====crc=====\n";
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  const std::size_t at = input.find(kMarker);
  const std::string_view cpr = input.substr(0, at);
  const std::string_view crc =
      at == std::string_view::npos ? std::string_view() : input.substr(at + kMarker.size());
  tavrix::fuzz::WriteInput("project.crc", crc);
  const std::string path = tavrix::fuzz::WriteInput("project.cpr", cpr);
  try {
    tavrix::ReadOptions options;
    options.laue_group = 11;
    const tavrix::Map map = tavrix::read_map(path, options);
    tavrix::fuzz::UseMap(map, true);
  } catch (const tavrix::Error& e) {
    tavrix::fuzz::Refused(e);
  }
  return 0;
}
