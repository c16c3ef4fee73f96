#include "map/Channel5Records.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "platform/SafeFile.h"
#include "platform/TextUtil.h"

namespace tavrix::channel5 {

namespace {

// Size in bytes of a .crc field by id; 0 for ids whose size is not known.
int FieldSize(std::int64_t Id) {
  if (Id >= 1 && Id <= 6) return 4;
  if (Id >= 7 && Id <= 11) return 1;
  if (Id == 12 || Id > 100) return 4;
  return 0;
}

// Offsets in the standard record.
constexpr int kStdEuler1 = 1, kStdMAD = 13, kStdBC = 17, kStdBS = 18, kStdBands = 19,
              kStdError = 20;

}  // namespace

TLayout ReadLayout(const TIniFile& Ini, const std::string& Path) {
  const TIniSection* section = Ini.Find("Fields");
  TKeyReader keys(Path, section, "[Fields]");
  const TIniEntry& countKey = keys.Require("Count");
  const std::int32_t count = keys.Int(countKey);
  if (count < 0)
    throw FileError(Path, countKey.Line, "a field count of 0 or more", keys.Name("Count"));
  // The FieldN keys in one pass (the first of each name counts, as for any
  // key), so that a long field list costs no search per field. Each field
  // has a key of its own, so no more of them than the section's keys are
  // looked for: a larger count fails at its first missing key, and nothing
  // is sized from it.
  const auto held = static_cast<std::int64_t>(
      std::min<std::size_t>(static_cast<std::size_t>(count), section->Entries.size()));
  std::vector<const TIniEntry*> fieldKeys(static_cast<std::size_t>(held) + 1, nullptr);
  for (const TIniEntry& e : section->Entries) {
    const std::string_view key = e.Key;
    if (key.size() < 6 || key.size() > 15 || !StartsWithText(key, "Field") || key[5] == '0')
      continue;
    std::int64_t n = 0;
    for (const char c : key.substr(5)) {
      if (!IsDigit(c) || n > held) {
        n = -1;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= held && !fieldKeys[static_cast<std::size_t>(n)])
      fieldKeys[static_cast<std::size_t>(n)] = &e;
  }
  TLayout layout;
  std::vector<std::int64_t> ids;
  for (std::int32_t k = 1; k <= count; ++k) {
    const std::string key = "Field" + std::to_string(k);
    const TIniEntry* found = k <= held ? fieldKeys[static_cast<std::size_t>(k)] : nullptr;
    const TIniEntry& e = found ? *found : keys.Require(key);  // raises when missing
    const std::int32_t id = keys.Int(e);
    const int size = FieldSize(id);
    if (size == 0)
      throw FileError(Path, e.Line,
                      "a field id of known size (1-12 or above 100), found " + std::to_string(id),
                      keys.Name(key));
    if (layout.RecordSize > std::numeric_limits<std::int32_t>::max())
      throw FileError(Path, e.Line, "a record of fewer than 2^31 bytes", keys.Name(key));
    const int offset = static_cast<int>(layout.RecordSize);
    auto place = [&](int& slot) {
      if (slot < 0) slot = offset;
    };
    switch (id) {
      case 3:
        place(layout.Euler[0]);
        break;
      case 4:
        place(layout.Euler[1]);
        break;
      case 5:
        place(layout.Euler[2]);
        break;
      case 6:
        place(layout.MAD);
        break;
      case 7:
        place(layout.BC);
        break;
      case 8:
        place(layout.BS);
        break;
      case 10:
        place(layout.Bands);
        break;
      case 11:
        place(layout.Error);
        break;
      default:
        break;
    }
    layout.RecordSize += size;
    if (ids.size() < std::size(kStandardFields) + 1) ids.push_back(id);
  }
  layout.Standard =
      std::equal(ids.begin(), ids.end(), std::begin(kStandardFields), std::end(kStandardFields));
  return layout;
}

void WriteStandardRecords(const TLayout& Layout, std::int64_t N, const std::uint8_t* Data,
                          std::size_t Size, TFileWriter& Out) {
  const std::uint8_t* data = Data;
  if (Layout.Standard) {
    Out.Write(std::string_view(reinterpret_cast<const char*>(data), Size));
    return;
  }
  // Another field list: carry each value we know over into its place in the
  // standard record.
  const TLayout& l = Layout;
  std::string chunk;
  constexpr std::size_t kChunkRecords = 1 << 15;
  chunk.reserve(kChunkRecords * kStandardRecordSize);
  for (std::int64_t i = 0; i < N; ++i) {
    const std::uint8_t* src =
        data + static_cast<std::size_t>(i) * static_cast<std::size_t>(l.RecordSize);
    std::uint8_t rec[kStandardRecordSize] = {};
    rec[0] = src[0];
    for (int k = 0; k < 3; ++k)
      if (l.Euler[k] >= 0) std::memcpy(rec + kStdEuler1 + 4 * k, src + l.Euler[k], 4);
    if (l.MAD >= 0) std::memcpy(rec + kStdMAD, src + l.MAD, 4);
    if (l.BC >= 0) rec[kStdBC] = src[l.BC];
    if (l.BS >= 0) rec[kStdBS] = src[l.BS];
    if (l.Bands >= 0) rec[kStdBands] = src[l.Bands];
    if (l.Error >= 0) rec[kStdError] = src[l.Error];
    chunk.append(reinterpret_cast<const char*>(rec), sizeof rec);
    if (chunk.size() >= kChunkRecords * kStandardRecordSize) {
      Out.Write(chunk);
      chunk.clear();
    }
  }
  Out.Write(chunk);
}
}  // namespace tavrix::channel5
