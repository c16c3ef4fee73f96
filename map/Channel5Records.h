// The record layout of a Channel 5 data file (.crc): the phase byte, then one
// packed little-endian value per [Fields] entry of the project
// (docs/formats/channel5-projects.md). Reads the field list into the offsets
// of the values Tavrix uses, and writes records in the standard 25-byte form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "map/Channel5Ini.h"

namespace tavrix {
class TFileWriter;
}

namespace tavrix::channel5 {

// Offsets inside a record of the values this library reads or writes; -1 when
// the project does not store the field.
struct TLayout {
  std::int64_t RecordSize = 1;
  int Euler[3] = {-1, -1, -1};
  int MAD = -1, BC = -1, BS = -1, Bands = -1, Error = -1;
  bool Standard = false;  // fields 3,4,5,6,7,8,10,11,12: the 25-byte record
};

inline constexpr std::int64_t kStandardFields[] = {3, 4, 5, 6, 7, 8, 10, 11, 12};
inline constexpr int kStandardRecordSize = 25;

// The layout the [Fields] section of Ini gives. Raises FileError naming Path,
// the line and the key for a missing or bad count or field id.
TLayout ReadLayout(const TIniFile& Ini, const std::string& Path);

// Writes N records of Layout, which lie in Data (Size bytes), to Out in the
// standard record: as they are when Layout is standard, else each known value
// carried into its place and the rest 0.
void WriteStandardRecords(const TLayout& Layout, std::int64_t N, const std::uint8_t* Data,
                          std::size_t Size, TFileWriter& Out);

inline float LoadFloat(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);  // records are packed: floats sit at odd offsets
  return v;
}

inline void StoreFloat(std::uint8_t* p, float v) {
  std::memcpy(p, &v, sizeof v);
}

static_assert(std::numeric_limits<float>::is_iec559, "the .crc stores IEEE 4-byte floats");

}  // namespace tavrix::channel5
