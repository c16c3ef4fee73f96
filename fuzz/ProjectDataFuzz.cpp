// The records of a Channel 5 project on any bytes. The first bytes of the
// input choose a valid .cpr (columns, field list, phases and their Laue
// groups); the rest is the .crc, cut to whole rows. So every run reaches the
// records: phase bytes, Euler angles of any float bits (NaN, infinities,
// subnormals), band contrast and slope, through loading, detection and a save.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "tavrix/map.h"

namespace {

// Field ids of known size, the standard ones first.
constexpr int kFieldPool[] = {3, 4, 5, 6, 7, 8, 10, 11, 12, 1, 2, 9, 101};
constexpr int kStandardFields[] = {3, 4, 5, 6, 7, 8, 10, 11, 12};
// Laue groups as crystal records carry them, unknown ones (0, -1, 12) too.
constexpr int kLaueGroups[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, -1, 12};

int FieldSize(int Id) {
  return Id >= 7 && Id <= 11 ? 1 : 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < Size ? Data[at++] : 0; };
  const int columns = 1 + next() % 16;

  std::string fields;
  int count = 0, recordSize = 1;
  auto addField = [&](int id) {
    ++count;
    fields += "Field" + std::to_string(count) + "=" + std::to_string(id) + "\r\n";
    recordSize += FieldSize(id);
  };
  const std::uint8_t layout = next();
  if (layout & 0x80) {
    for (int k = 0, n = 1 + layout % 12; k < n; ++k)
      addField(kFieldPool[next() % std::size(kFieldPool)]);
  } else {
    for (int id : kStandardFields) addField(id);
  }

  std::string phases;
  const int phaseCount = next() % 4;
  for (int k = 1; k <= phaseCount; ++k) {
    const std::uint8_t choice = next();
    const int laue = kLaueGroups[choice % std::size(kLaueGroups)];
    phases += "[Phase" + std::to_string(k) + "]\r\nStructureName=P" + std::to_string(k) +
              "\r\na=3\r\nb=3\r\nc=" + (choice & 0x80 ? "4.7" : "3") +
              "\r\nalpha=90\r\nbeta=90\r\ngamma=" + (laue >= 6 && laue <= 9 ? "120" : "90") +
              "\r\nLaueGroup=" + std::to_string(laue) + "\r\n";
  }

  const std::size_t rowBytes = static_cast<std::size_t>(columns) * recordSize;
  const std::size_t rows = (Size - at) / rowBytes;
  if (rows == 0) return 0;
  const std::string cpr =
      "[General]\r\nJobMode=RegularGrid\r\n[Job]\r\nxCells=" + std::to_string(columns) +
      "\r\nyCells=" + std::to_string(rows) +
      "\r\nGridDistX=0.5\r\nGridDistY=0.5\r\n[Fields]\r\nCount=" + std::to_string(count) + "\r\n" +
      fields + "[Phases]\r\nCount=" + std::to_string(phaseCount) + "\r\n" + phases;
  tavrix::fuzz::WriteInput(
      "records.crc", std::string_view(reinterpret_cast<const char*>(Data) + at, rows * rowBytes));
  const std::string path = tavrix::fuzz::WriteInput("records.cpr", cpr);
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
