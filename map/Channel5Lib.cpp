#include "map/Channel5Lib.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "map/ProjectHandle.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"
#include "platform/TextUtil.h"

namespace tavrix {

namespace {

// ---------------------------------------------------------------- text

// Project and crystal files are a few kilobytes, a project of 255 phases some
// hundred; anything larger is not one. The limit also bounds what parsing a
// damaged one builds: its sections and keys take some tens of bytes each.
constexpr std::uintmax_t kMaxTextFileSize = 1u << 20;

std::string ReadTextFile(const std::string& Path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(Path, ec))
    throw FileError(Path, 0, "the file does not exist");
  const std::uintmax_t size = std::filesystem::file_size(Path, ec);
  if (ec) throw FileError(Path, 0, "cannot read the file: " + ec.message());
  if (size > kMaxTextFileSize)
    throw FileError(Path, 0,
                    "a text file of at most " + std::to_string(kMaxTextFileSize) +
                        " bytes, found " + std::to_string(size));
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw FileError(Path, 0, "cannot open the file: " + SystemErrorText(errno));
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size)
    throw FileError(Path, 0, "cannot read the whole file");
  return text;
}

// ---------------------------------------------------------------- INI text

struct TIniEntry {
  std::string Key;
  std::string Value;  // as in the file, trailing spaces included
  std::int64_t Line = 0;
};

struct TIniSection {
  std::string Name;  // "" for lines before the first section
  std::vector<TIniEntry> Entries;

  const TIniEntry* Find(std::string_view Key) const {
    for (const TIniEntry& e : Entries)
      if (SameText(e.Key, Key)) return &e;
    return nullptr;
  }
  // Sets Key (first match) or appends it.
  void Set(std::string_view Key, std::string Value) {
    for (TIniEntry& e : Entries)
      if (SameText(e.Key, Key)) {
        e.Value = std::move(Value);
        return;
      }
    Entries.push_back({std::string(Key), std::move(Value), 0});
  }
  void AddMissing(std::string_view Key, std::string Value) {
    if (!Find(Key)) Entries.push_back({std::string(Key), std::move(Value), 0});
  }
};

struct TIniFile {
  std::vector<TIniSection> Sections;

  const TIniSection* Find(std::string_view Name) const {
    for (const TIniSection& s : Sections)
      if (SameText(s.Name, Name)) return &s;
    return nullptr;
  }
  TIniSection* Find(std::string_view Name) {
    for (TIniSection& s : Sections)
      if (SameText(s.Name, Name)) return &s;
    return nullptr;
  }
};

// Sections in any order; keys split on the first '='; CR LF, LF or CR line
// ends; lines without '=' and ';' comments are skipped.
TIniFile ParseIni(std::string_view Text) {
  TIniFile ini;
  ini.Sections.push_back({});
  std::int64_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < Text.size()) {
    std::size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view line = Text.substr(pos, end - pos);
    pos = end;
    if (pos < Text.size())
      pos += (Text[pos] == '\r' && pos + 1 < Text.size() && Text[pos + 1] == '\n') ? 2 : 1;
    ++lineNo;
    std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      ini.Sections.push_back({std::string(TrimBlanks(trimmed.substr(1, trimmed.size() - 2))), {}});
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    ini.Sections.back().Entries.push_back(
        {std::string(TrimBlanks(line.substr(0, eq))), std::string(line.substr(eq + 1)), lineNo});
  }
  return ini;
}

// ---------------------------------------------------------------- values

// Reads the keys of one INI source and names it in every error.
class TKeyReader {
 public:
  TKeyReader(const std::string& Path, const TIniSection* Section, std::string Label)
      : fPath(Path), fSection(Section), fLabel(std::move(Label)) {}

  const TIniEntry* Find(std::string_view Key) const {
    return fSection ? fSection->Find(Key) : nullptr;
  }

  const TIniEntry& Require(std::string_view Key) const {
    const TIniEntry* e = Find(Key);
    if (!e) throw FileError(fPath, 0, "the key is missing", Name(Key));
    return *e;
  }

  std::int32_t Int(const TIniEntry& e) const {
    try {
      return StrToInt(TrimBlanks(e.Value));
    } catch (const ConvertError&) {
      throw FileError(fPath, e.Line, "an integer, found \"" + e.Value + "\"", Name(e.Key));
    }
  }

  double Double(const TIniEntry& e) const {
    const std::string_view v = TrimBlanks(e.Value);
    try {
      return StrToFloat(v, Separator(v));
    } catch (const ConvertError&) {
      throw FileError(fPath, e.Line, "a number, found \"" + e.Value + "\"", Name(e.Key));
    }
  }

  float Single(const TIniEntry& e) const {
    const std::string_view v = TrimBlanks(e.Value);
    try {
      return StrToSingle(v, Separator(v));
    } catch (const ConvertError&) {
      throw FileError(fPath, e.Line, "a number, found \"" + e.Value + "\"", Name(e.Key));
    }
  }

  std::string Name(std::string_view Key) const {
    return "key " + (fLabel.empty() ? std::string() : fLabel + " ") + std::string(Key);
  }
  const std::string& Path() const { return fPath; }

 private:
  // Project numbers use '.' even from machines set to a comma; a value with a
  // comma and no point can only mean the comma.
  static char Separator(std::string_view v) {
    return v.find('.') == std::string_view::npos && v.find(',') != std::string_view::npos ? ','
                                                                                          : '.';
  }

  const std::string& fPath;
  const TIniSection* fSection;
  std::string fLabel;
};

}  // namespace

std::int32_t LaueGroupOfSpaceGroup(std::int32_t SpaceGroup) {
  struct Range {
    std::int32_t Last, Laue;
  };
  static constexpr Range kRanges[] = {{2, 1},   {15, 2},  {74, 3},  {88, 4},   {142, 5}, {148, 6},
                                      {167, 7}, {176, 8}, {194, 9}, {206, 10}, {230, 11}};
  if (SpaceGroup < 1) return 12;
  for (const Range& r : kRanges)
    if (SpaceGroup <= r.Last) return r.Laue;
  return 12;
}

namespace {

void CopyField(char* Dest, std::size_t Size, std::string_view Text) {
  std::memcpy(Dest, Text.data(), std::min(Size, Text.size()));
}

// Fills Cry from the keys of a [PhaseN] section or a crystal file. The
// record was zeroed by the caller.
void FillCrySet(TCrySet& Cry, const TKeyReader& Keys) {
  if (const TIniEntry* e = Keys.Find("StructureName"))
    CopyField(Cry.StructureName, sizeof Cry.StructureName, e->Value);
  if (const TIniEntry* e = Keys.Find("Reference"))
    CopyField(Cry.Reference, sizeof Cry.Reference, e->Value);
  Cry.aCell = Keys.Single(Keys.Require("a"));
  Cry.bCell = Keys.Single(Keys.Require("b"));
  Cry.cCell = Keys.Single(Keys.Require("c"));
  Cry.alfa = Keys.Single(Keys.Require("alpha"));
  Cry.beta = Keys.Single(Keys.Require("beta"));
  Cry.gamma = Keys.Single(Keys.Require("gamma"));
  Cry.SpaceGroup = 0;
  if (const TIniEntry* e = Keys.Find("SpaceGroup"); e && !TrimBlanks(e->Value).empty())
    Cry.SpaceGroup = Keys.Int(*e);
  // Files written by other tools leave LaueGroup out, empty or symbolic; the
  // space group then decides, and without one 12 makes the user say it.
  std::optional<std::int32_t> laue;
  if (const TIniEntry* e = Keys.Find("LaueGroup")) {
    try {
      laue = StrToInt(TrimBlanks(e->Value));
    } catch (const ConvertError&) {
    }
  }
  Cry.LaueGroup = laue ? *laue : LaueGroupOfSpaceGroup(Cry.SpaceGroup);
}

// ---------------------------------------------------------------- records

// Size in bytes of a .crc field by id; 0 for ids whose size is not known.
int FieldSize(std::int64_t Id) {
  if (Id >= 1 && Id <= 6) return 4;
  if (Id >= 7 && Id <= 11) return 1;
  if (Id == 12 || Id > 100) return 4;
  return 0;
}

// Offsets inside a record of the values this library reads or writes; -1 when
// the project does not store the field.
struct TLayout {
  std::int64_t RecordSize = 1;
  int Euler[3] = {-1, -1, -1};
  int MAD = -1, BC = -1, BS = -1, Bands = -1, Error = -1;
  bool Standard = false;  // fields 3,4,5,6,7,8,10,11,12: the 25-byte record
};

constexpr std::int64_t kStandardFields[] = {3, 4, 5, 6, 7, 8, 10, 11, 12};
constexpr int kStandardRecordSize = 25;

// Offsets in the standard record.
constexpr int kStdEuler1 = 1, kStdMAD = 13, kStdBC = 17, kStdBS = 18, kStdBands = 19,
              kStdError = 20;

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

float LoadFloat(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);  // records are packed: floats sit at odd offsets
  return v;
}

void StoreFloat(std::uint8_t* p, float v) {
  std::memcpy(p, &v, sizeof v);
}

static_assert(std::numeric_limits<float>::is_iec559, "the .crc stores IEEE 4-byte floats");

// ---------------------------------------------------------------- projects

// The .crc mapped into memory, private: writes never reach the file.
class TMapping {
 public:
  TMapping() = default;
  TMapping(const TMapping&) = delete;
  TMapping& operator=(const TMapping&) = delete;
  ~TMapping() {
    if (fData) ::munmap(fData, fSize);
  }

  void Map(const std::string& Path, std::size_t Size) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(Path, 0, "cannot open the file: " + SystemErrorText(errno));
    void* p = ::mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int err = errno;
    ::close(fd);
    if (p == MAP_FAILED) throw FileError(Path, 0, "cannot map the file: " + SystemErrorText(err));
    fData = static_cast<std::uint8_t*>(p);
    fSize = Size;
  }

  const std::uint8_t* Data() const { return fData; }
  std::size_t Size() const { return fSize; }

  // The pages become writable copies as they are touched.
  std::uint8_t* Writable(const std::string& Path) {
    if (!fWritable) {
      if (::mprotect(fData, fSize, PROT_READ | PROT_WRITE) != 0)
        throw FileError(Path, 0,
                        "cannot make a private copy of the data: " + SystemErrorText(errno));
      fWritable = true;
    }
    return fData;
  }

 private:
  std::uint8_t* fData = nullptr;
  std::size_t fSize = 0;
  bool fWritable = false;
};

struct TPhaseEntry {
  TCrySet Cry;
  bool Added = false;
  std::string StructureName, Reference, ID1, ID2;  // of an added phase
};

struct TProject {
  std::string CprPath;
  std::string CrcPath;
  std::string SavePath;  // PrjSetFilename; empty: CprPath
  TIniFile Ini;
  std::int32_t Mode = kProjectModeOther;
  std::int32_t XCells = 0, YCells = 0;
  std::int64_t N = 0;
  double StepX = 0, StepY = 0;
  std::int32_t SourcePhaseCount = 0;
  std::vector<TPhaseEntry> Phases;
  TLayout Layout;
  TMapping Data;
  // Set by the handle table, under gTableMutex.
  std::uint64_t Serial = 0;  // unique among every project opened by the process
  std::int32_t Owners = 0;   // TProjectHandle shares
};

// The handle table: PrjID k lives in slot k - 1. The slots sit in chunks that
// never move once made, so a lookup (every measurement call makes one) is
// two loads and takes no lock; opening, closing and the owner counts take
// gTableMutex. Two threads may thus work on two projects at the same time;
// one project belongs to one thread at a time.
constexpr std::size_t kChunkBits = 10;
constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
constexpr std::size_t kChunks = std::size_t{1} << 11;
constexpr std::size_t kMaxSlots = kChunks * kChunkSize;

struct TChunk {
  std::array<std::atomic<TProject*>, kChunkSize> Slots{};
};

// Chunks and the projects still open at exit are left to the process's end.
std::array<std::atomic<TChunk*>, kChunks> gChunks{};
std::mutex gTableMutex;
std::size_t gSlotsUsed = 0;  // every slot from here on is empty (under the mutex)
std::uint64_t gNextSerial = 1;
std::atomic<bool> gRegistered{false};

std::atomic<TProject*>* SlotOf(std::int32_t PrjID) {
  if (PrjID <= 0 || static_cast<std::size_t>(PrjID) > kMaxSlots) return nullptr;
  const std::size_t slot = static_cast<std::size_t>(PrjID) - 1;
  TChunk* chunk = gChunks[slot >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? &chunk->Slots[slot & (kChunkSize - 1)] : nullptr;
}

TProject* FindProject(std::int32_t PrjID) {
  std::atomic<TProject*>* slot = SlotOf(PrjID);
  return slot ? slot->load(std::memory_order_acquire) : nullptr;
}

// Under the mutex: empties the slot of PrjID and hands its project back.
std::unique_ptr<TProject> RemoveProject(std::int32_t PrjID) {
  std::atomic<TProject*>* slot = SlotOf(PrjID);
  std::unique_ptr<TProject> gone(slot->exchange(nullptr, std::memory_order_acq_rel));
  while (gSlotsUsed > 0 && !FindProject(static_cast<std::int32_t>(gSlotsUsed))) --gSlotsUsed;
  return gone;
}

// The lowest free handle for p.
std::int32_t InsertProject(std::unique_ptr<TProject> p) {
  const std::lock_guard<std::mutex> lock(gTableMutex);
  std::size_t slot = 0;
  while (slot < gSlotsUsed && FindProject(static_cast<std::int32_t>(slot + 1))) ++slot;
  if (slot == kMaxSlots) throw Error("too many open Channel 5 projects");
  std::atomic<TChunk*>& chunk = gChunks[slot >> kChunkBits];
  if (!chunk.load(std::memory_order_relaxed)) chunk.store(new TChunk, std::memory_order_release);
  p->Serial = gNextSerial++;
  chunk.load(std::memory_order_relaxed)
      ->Slots[slot & (kChunkSize - 1)]
      .store(p.release(), std::memory_order_release);
  gSlotsUsed = std::max(gSlotsUsed, slot + 1);
  return static_cast<std::int32_t>(slot + 1);
}

[[noreturn]] void NoSuchProject(std::int32_t PrjID) {
  throw Error("no open Channel 5 project has the handle " + std::to_string(PrjID));
}

inline TProject& Project(std::int32_t PrjID) {
  TProject* p = FindProject(PrjID);
  if (!p) NoSuchProject(PrjID);
  return *p;
}

[[noreturn]] void NoSuchRecord(const TProject& p, std::int32_t Index) {
  throw FileError(p.CrcPath, 0,
                  "a measurement index from 0 to " + std::to_string(p.N - 1) + ", asked for " +
                      std::to_string(Index));
}

// The start of record Index.
inline const std::uint8_t* Record(const TProject& p, std::int32_t Index) {
  if (Index < 0 || Index >= p.N) NoSuchRecord(p, Index);
  return p.Data.Data() +
         static_cast<std::size_t>(Index) * static_cast<std::size_t>(p.Layout.RecordSize);
}

inline std::uint8_t* WritableRecord(TProject& p, std::int32_t Index) {
  if (Index < 0 || Index >= p.N) NoSuchRecord(p, Index);
  return p.Data.Writable(p.CrcPath) +
         static_cast<std::size_t>(Index) * static_cast<std::size_t>(p.Layout.RecordSize);
}

// The file Base + ".crc" with its extension in any case, or "" when missing.
std::string FindDataFile(const std::string& Base) {
  std::error_code ec;
  for (const char* ext : {".crc", ".CRC"})
    if (std::filesystem::is_regular_file(Base + ext, ec)) return Base + ext;
  const std::filesystem::path base(Base);
  const std::filesystem::path folder = base.has_parent_path() ? base.parent_path() : ".";
  const std::string stem = base.filename().string();
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 &&
        SameText(std::string_view(name).substr(stem.size()), ".crc") && it->is_regular_file(ec))
      return it->path().string();
  }
  return {};
}

// The path without its extension (the part after the last '.' of the name).
std::string BaseName(const std::string& Path) {
  const std::size_t sep = Path.find_last_of("/\\");
  const std::size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return Path;
  return Path.substr(0, dot);
}

void OpenRegularGrid(TProject& p) {
  const std::string& path = p.CprPath;
  TKeyReader job(path, p.Ini.Find("Job"), "[Job]");
  const TIniEntry& xKey = job.Require("xCells");
  const TIniEntry& yKey = job.Require("yCells");
  p.XCells = job.Int(xKey);
  p.YCells = job.Int(yKey);
  if (p.XCells <= 0)
    throw FileError(path, xKey.Line, "a positive number of columns", job.Name("xCells"));
  if (p.YCells <= 0)
    throw FileError(path, yKey.Line, "a positive number of rows", job.Name("yCells"));
  const TIniEntry* stepX = job.Find("GridDistX");
  if (!stepX) stepX = job.Find("GridDist");
  if (!stepX) job.Require("GridDistX");
  p.StepX = job.Double(*stepX);
  const TIniEntry* stepY = job.Find("GridDistY");
  p.StepY = stepY ? job.Double(*stepY) : p.StepX;

  p.N = static_cast<std::int64_t>(p.XCells) * p.YCells;
  if (p.N + p.XCells > std::numeric_limits<std::int32_t>::max())
    throw FileError(path, yKey.Line,
                    "a map of fewer than 2^31 pixels, found " + std::to_string(p.XCells) + " x " +
                        std::to_string(p.YCells),
                    "keys [Job] xCells and yCells");

  p.Layout = ReadLayout(p.Ini, path);

  TKeyReader phases(path, p.Ini.Find("Phases"), "[Phases]");
  const TIniEntry& countKey = phases.Require("Count");
  const std::int32_t count = phases.Int(countKey);
  if (count < 0 || count > 255)
    throw FileError(path, countKey.Line,
                    "a phase count from 0 to 255, found " + std::to_string(count),
                    phases.Name("Count"));
  for (std::int32_t k = 1; k <= count; ++k) {
    const std::string name = "Phase" + std::to_string(k);
    const TIniSection* section = p.Ini.Find(name);
    if (!section) throw FileError(path, 0, "the section is missing", "section [" + name + "]");
    TPhaseEntry entry;
    std::memset(&entry.Cry, 0, sizeof entry.Cry);
    FillCrySet(entry.Cry, TKeyReader(path, section, "[" + name + "]"));
    p.Phases.push_back(entry);
  }
  p.SourcePhaseCount = count;

  p.CrcPath = FindDataFile(BaseName(path));
  if (p.CrcPath.empty())
    throw FileError(BaseName(path) + ".crc", 0, "the project's data file is missing");
  struct stat st;
  if (::stat(p.CrcPath.c_str(), &st) != 0)
    throw FileError(p.CrcPath, 0, "cannot read the file: " + SystemErrorText(errno));
  const std::int64_t recordSize = p.Layout.RecordSize;
  if (recordSize > std::numeric_limits<std::int64_t>::max() / p.N)
    throw FileError(path, 0, "a record size that fits the map", "section [Fields]");
  const std::int64_t expected = p.N * recordSize;
  if (static_cast<std::int64_t>(st.st_size) != expected)
    throw FileError(p.CrcPath, 0,
                    std::to_string(expected) + " bytes (" + std::to_string(p.XCells) + " x " +
                        std::to_string(p.YCells) + " records of " + std::to_string(recordSize) +
                        " bytes), found " + std::to_string(st.st_size));
  p.Data.Map(p.CrcPath, static_cast<std::size_t>(expected));
}

// ---------------------------------------------------------------- saving

// A value written on one line of the .cpr.
std::string LineSafe(std::string_view Text) {
  std::string s(Text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string CString(const char* Field, std::size_t Size) {
  return std::string(Field, strnlen(Field, Size));
}

std::string FloatText(float v) {
  return FormatGeneral(v, 15, 3, '.');
}

bool IsPhaseSectionName(std::string_view Name, std::int32_t* Number) {
  if (Name.size() < 6 || !SameText(Name.substr(0, 5), "Phase")) return false;
  std::int64_t n = 0;
  for (char c : Name.substr(5)) {
    if (c < '0' || c > '9' || n > 100000) return false;
    n = n * 10 + (c - '0');
  }
  *Number = static_cast<std::int32_t>(n);
  return true;
}

TIniSection PhaseSection(std::int32_t Number, const TPhaseEntry& e, const TIniSection* Source) {
  TIniSection s;
  s.Name = "Phase" + std::to_string(Number);
  if (Source) s.Entries = Source->Entries;
  const TCrySet& c = e.Cry;
  if (e.Added) {
    s.Set("StructureName", LineSafe(e.StructureName));
    s.Set("Reference", LineSafe(e.Reference));
  }
  s.AddMissing("StructureName", CString(c.StructureName, sizeof c.StructureName));
  s.AddMissing("Reference", CString(c.Reference, sizeof c.Reference));
  s.AddMissing("Enabled", "True");
  s.AddMissing("a", FloatText(c.aCell));
  s.AddMissing("b", FloatText(c.bCell));
  s.AddMissing("c", FloatText(c.cCell));
  s.AddMissing("alpha", FloatText(c.alfa));
  s.AddMissing("beta", FloatText(c.beta));
  s.AddMissing("gamma", FloatText(c.gamma));
  // A LaueGroup the reader had to derive is written out, so that other
  // programs need not derive it again.
  const TIniEntry* laue = s.Find("LaueGroup");
  bool laueIsNumber = false;
  if (laue) try {
      StrToInt(TrimBlanks(laue->Value));
      laueIsNumber = true;
    } catch (const ConvertError&) {
    }
  if (!laueIsNumber) s.Set("LaueGroup", std::to_string(c.LaueGroup));
  s.AddMissing("SpaceGroup", std::to_string(c.SpaceGroup));
  s.AddMissing("ID1", LineSafe(e.ID1));
  s.AddMissing("ID2", LineSafe(e.ID2));
  return s;
}

// The .cpr of a save: the source's sections in their order, the counts and
// the field list brought up to date, and the standard sections and keys that
// the source lacked appended with neutral values.
std::string ProjectText(const TProject& p) {
  std::vector<TIniSection> out;
  // References into out are held while sections are added below.
  out.reserve(p.Ini.Sections.size() + p.Phases.size() + 8);
  bool phasesWritten = false;
  auto writeNewPhases = [&]() {
    if (phasesWritten) return;
    phasesWritten = true;
    for (std::size_t k = static_cast<std::size_t>(p.SourcePhaseCount); k < p.Phases.size(); ++k)
      out.push_back(PhaseSection(static_cast<std::int32_t>(k + 1), p.Phases[k], nullptr));
  };
  // The sections of the source phases: the first section of each name, found
  // in one pass (a damaged file may repeat a name many times).
  std::vector<std::int32_t> sourcePhase(p.Ini.Sections.size(), 0);
  std::unordered_set<std::string> seenNames;
  std::int32_t lastSourcePhaseSection = -1;
  for (std::size_t i = 0; i < p.Ini.Sections.size(); ++i) {
    std::int32_t n = 0;
    if (!IsPhaseSectionName(p.Ini.Sections[i].Name, &n) || n < 1 || n > p.SourcePhaseCount)
      continue;
    std::string name = p.Ini.Sections[i].Name;
    for (char& c : name) c = LowerAscii(c);
    if (!seenNames.insert(std::move(name)).second) continue;
    sourcePhase[i] = n;
    lastSourcePhaseSection = static_cast<std::int32_t>(i);
  }
  for (std::size_t i = 0; i < p.Ini.Sections.size(); ++i) {
    const TIniSection& s = p.Ini.Sections[i];
    std::int32_t n = 0;
    if (IsPhaseSectionName(s.Name, &n)) {
      // Only the first section of each source phase survives; stray or
      // repeated ones would clash with the phases numbered after them.
      if (sourcePhase[i] != 0)
        out.push_back(PhaseSection(n, p.Phases[static_cast<std::size_t>(n - 1)], &s));
    } else {
      out.push_back(s);
    }
    if (static_cast<std::int32_t>(i) == lastSourcePhaseSection) writeNewPhases();
    if (lastSourcePhaseSection < 0 && SameText(s.Name, "Phases")) writeNewPhases();
  }
  auto section = [&](std::string_view Name) -> TIniSection& {
    for (TIniSection& s : out)
      if (SameText(s.Name, Name)) return s;
    out.push_back({std::string(Name), {}});
    return out.back();
  };

  TIniSection& general = section("General");
  general.AddMissing("Version", "5.0");
  general.Set("JobMode", "RegularGrid");
  for (const char* key : {"Author", "Date", "Time", "Description", "Notes"})
    general.AddMissing(key, key == std::string_view("Author") ? "[Unknown]" : "");

  TIniSection& job = section("Job");
  job.Set("xCells", std::to_string(p.XCells));
  job.Set("yCells", std::to_string(p.YCells));
  const std::string step = FormatGeneral(p.StepX, 15, 3, '.');
  job.AddMissing("GridDistX", step);
  job.AddMissing("GridDistY", FormatGeneral(p.StepY, 15, 3, '.'));
  job.AddMissing("GridDist", step);
  job.Set("NoOfPoints", std::to_string(p.N));
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"Magnification", "100"},
                                   {"kV", "15"},
                                   {"TiltAngle", "70"},
                                   {"TiltAxis", "0"},
                                   {"Coverage", "100"},
                                   {"Device", "Beam"},
                                   {"Automatic", "True"}})
    job.AddMissing(key, value);

  TIniSection& surface = section("Acquisition Surface");
  for (const char* key : {"Euler1", "Euler2", "Euler3"}) surface.AddMissing(key, "0");
  TIniSection& sem = section("SEMFields");
  for (const char* key : {"DOEuler1", "DOEuler2", "DOEuler3"}) sem.AddMissing(key, "0");

  TIniSection& fields = section("Fields");
  fields.Entries.clear();
  fields.Set("Count", std::to_string(std::size(kStandardFields)));
  for (std::size_t k = 0; k < std::size(kStandardFields); ++k)
    fields.Set("Field" + std::to_string(k + 1), std::to_string(kStandardFields[k]));

  TIniSection& phases = section("Phases");
  phases.Set("Count", std::to_string(p.Phases.size()));
  writeNewPhases();

  // The saved records carry no EDS counts, so no window names them.
  TIniSection& edx = section("EDX Windows");
  std::erase_if(edx.Entries, [](const TIniEntry& e) {
    return e.Key.size() > 6 && SameText(std::string_view(e.Key).substr(0, 6), "Window");
  });
  edx.Set("Count", "0");

  std::string text;
  for (const TIniSection& s : out) {
    if (!s.Name.empty())
      text += "[" + s.Name + "]\r\n";
    else if (s.Entries.empty())
      continue;
    for (const TIniEntry& e : s.Entries) text += e.Key + "=" + e.Value + "\r\n";
  }
  return text;
}

void WriteRecords(const TProject& p, TFileWriter& Out) {
  const std::uint8_t* data = p.Data.Data();
  if (p.Layout.Standard) {
    Out.Write(std::string_view(reinterpret_cast<const char*>(data), p.Data.Size()));
    return;
  }
  // Another field list: carry each value we know over into its place in the
  // standard record.
  const TLayout& l = p.Layout;
  std::string chunk;
  constexpr std::size_t kChunkRecords = 1 << 15;
  chunk.reserve(kChunkRecords * kStandardRecordSize);
  for (std::int64_t i = 0; i < p.N; ++i) {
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

void SetEuler(std::int32_t PrjID, std::int32_t Index, int Which, double Value) {
  TProject& p = Project(PrjID);
  // A .crc never holds NaN (Channel 5 cannot read it) nor a value the 4-byte
  // float would turn into infinity.
  if (!(std::fabs(Value) <= std::numeric_limits<float>::max()))
    throw FileError(p.CrcPath, 0, "a finite Euler angle, given " + std::to_string(Value),
                    "record " + std::to_string(Index));
  std::uint8_t* rec = WritableRecord(p, Index);
  if (p.Layout.Euler[Which] >= 0)
    StoreFloat(rec + p.Layout.Euler[Which], static_cast<float>(Value));
}

double GetEuler(std::int32_t PrjID, std::int32_t Index, int Which) {
  const TProject& p = Project(PrjID);
  const std::uint8_t* rec = Record(p, Index);
  const int offset = p.Layout.Euler[Which];
  const double value = offset >= 0 ? LoadFloat(rec + offset) : 0.0;
  // No orientation is made of NaN or an infinity: it would spread through the
  // neighbour pass and every save.
  if (!std::isfinite(value))
    throw FileError(
        p.CrcPath, 0,
        "a finite Euler angle " + std::to_string(Which + 1) + ", found " + std::to_string(value),
        "record " + std::to_string(Index) + " (x " + std::to_string(Index % p.XCells) + ", y " +
            std::to_string(Index / p.XCells) + ")");
  return value;
}

}  // namespace

// ---------------------------------------------------------------- registration

void AppCallback(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t) {}

void AppRegister(const std::string&, TAppCallback, std::int32_t) {
  gRegistered.store(true);
}

void AppUnregister() {
  gRegistered.store(false);
}

void RegisterApp(bool Register) {
  if (Register)
    AppRegister("CHANNEL5.INI", AppCallback, 0);
  else
    AppUnregister();
}

// ---------------------------------------------------------------- projects

std::int32_t PrjOpen(const std::string& FileName, std::int32_t) {
  auto p = std::make_unique<TProject>();
  p->CprPath = FileName;
  p->Ini = ParseIni(ReadTextFile(FileName));
  std::optional<std::string> jobMode;
  if (const TIniSection* general = p->Ini.Find("General"))
    if (const TIniEntry* e = general->Find("JobMode")) jobMode = std::string(TrimBlanks(e->Value));
  // Every real project names its job; a file without JobMode is taken for a
  // regular grid, so that missing [Job] keys are reported rather than the
  // project being passed over quietly.
  if (!jobMode || SameText(*jobMode, "RegularGrid")) {
    OpenRegularGrid(*p);
    p->Mode = kProjectModeRegularGrid;
  }
  return InsertProject(std::move(p));
}

std::int32_t PrjGetIndexFromPrjID(std::int32_t PrjID) {
  Project(PrjID);
  return PrjID - 1;
}

void UpdateAllClients(std::int32_t PrjID, std::int32_t, std::int32_t, std::int32_t) {
  Project(PrjID);
}

std::int32_t PrjGetProjectMode(std::int32_t PrjID) {
  return Project(PrjID).Mode;
}

void PrjClose(std::int32_t PrjID) {
  std::unique_ptr<TProject> gone;
  {
    const std::lock_guard<std::mutex> lock(gTableMutex);
    Project(PrjID);
    gone = RemoveProject(PrjID);
  }
  // The data is unmapped here, outside the lock.
}

// ---------------------------------------------------------------- owners

TProjectHandle::TProjectHandle(std::int32_t PrjID) : fID(PrjID) {
  const std::lock_guard<std::mutex> lock(gTableMutex);
  if (TProject* p = FindProject(PrjID)) {
    ++p->Owners;
    fSerial = p->Serial;
  }
}

TProjectHandle& TProjectHandle::operator=(std::int32_t PrjID) {
  *this = TProjectHandle(PrjID);
  return *this;
}

TProjectHandle& TProjectHandle::operator=(TProjectHandle&& Other) noexcept {
  if (this != &Other) {
    Reset();
    fID = Other.fID;
    fSerial = Other.fSerial;
    Other.fID = 0;
    Other.fSerial = 0;
  }
  return *this;
}

TProjectHandle TProjectHandle::Share() const {
  TProjectHandle h;
  h.fID = fID;
  if (fSerial == 0) return h;
  const std::lock_guard<std::mutex> lock(gTableMutex);
  TProject* p = FindProject(fID);
  if (p && p->Serial == fSerial) {
    ++p->Owners;
    h.fSerial = fSerial;
  }
  return h;
}

void TProjectHandle::Reset() noexcept {
  std::unique_ptr<TProject> gone;
  if (fSerial != 0) {
    const std::lock_guard<std::mutex> lock(gTableMutex);
    TProject* p = FindProject(fID);
    // Closed from elsewhere (and maybe the number handed out again): not ours.
    if (p && p->Serial == fSerial && --p->Owners == 0) gone = RemoveProject(fID);
  }
  fID = 0;
  fSerial = 0;
}

void HeadGet(TPrjHeader& Header, std::int32_t PrjID) {
  const TProject& p = Project(PrjID);
  std::memset(&Header, 0, sizeof Header);
  Header.XStep = p.StepX;
  Header.YStep = p.StepY;
}

std::int32_t PrjGetXCells(std::int32_t PrjID) {
  return Project(PrjID).XCells;
}
std::int32_t PrjGetYCells(std::int32_t PrjID) {
  return Project(PrjID).YCells;
}
std::string PrjGetDataFilename(std::int32_t PrjID) {
  return Project(PrjID).CrcPath;
}

// ---------------------------------------------------------------- phases

std::int32_t PhaseGetCount(std::int32_t PrjID) {
  return static_cast<std::int32_t>(Project(PrjID).Phases.size());
}

void PhaseGetCrySet(TCrySet& Cry, std::int32_t PrjID, std::int32_t Phase) {
  const TProject& p = Project(PrjID);
  if (Phase < 1 || static_cast<std::size_t>(Phase) > p.Phases.size())
    throw FileError(p.CprPath, 0,
                    "a phase number from 1 to " + std::to_string(p.Phases.size()) + ", asked for " +
                        std::to_string(Phase));
  std::memcpy(&Cry, &p.Phases[static_cast<std::size_t>(Phase - 1)].Cry, sizeof Cry);
}

void PhaseAdd(std::int32_t PrjID, const std::string& StructureName, const std::string& Reference,
              float a, float b, float c, float alpha, float beta, float gamma,
              std::int32_t LaueGroup, std::int32_t SpaceGroup, const std::string& ID1,
              const std::string& ID2) {
  TProject& p = Project(PrjID);
  if (p.Mode != kProjectModeRegularGrid)
    throw FileError(p.CprPath, 0, "a regular-grid project to add a phase to");
  if (p.Phases.size() >= 255)
    throw FileError(p.CprPath, 0, "at most 255 phases (the phase is one byte per pixel)");
  TPhaseEntry e;
  std::memset(&e.Cry, 0, sizeof e.Cry);
  CopyField(e.Cry.StructureName, sizeof e.Cry.StructureName, StructureName);
  CopyField(e.Cry.Reference, sizeof e.Cry.Reference, Reference);
  e.Cry.aCell = a;
  e.Cry.bCell = b;
  e.Cry.cCell = c;
  e.Cry.alfa = alpha;
  e.Cry.beta = beta;
  e.Cry.gamma = gamma;
  e.Cry.LaueGroup = LaueGroup;
  e.Cry.SpaceGroup = SpaceGroup;
  e.Added = true;
  e.StructureName = StructureName;
  e.Reference = Reference;
  e.ID1 = ID1;
  e.ID2 = ID2;
  p.Phases.push_back(std::move(e));
}

// ---------------------------------------------------------------- measurements

std::int32_t MeasGetPhaseID(std::int32_t PrjID, std::int32_t Index) {
  const TProject& p = Project(PrjID);
  const std::int32_t phase = *Record(p, Index);
  if (static_cast<std::size_t>(phase) > p.Phases.size())
    throw FileError(p.CrcPath, 0,
                    "a phase number from 0 to " + std::to_string(p.Phases.size()) + ", found " +
                        std::to_string(phase),
                    "record " + std::to_string(Index) + " (x " + std::to_string(Index % p.XCells) +
                        ", y " + std::to_string(Index / p.XCells) + ")");
  return phase;
}

double MeasGetEuler1(std::int32_t PrjID, std::int32_t Index) {
  return GetEuler(PrjID, Index, 0);
}
double MeasGetEuler2(std::int32_t PrjID, std::int32_t Index) {
  return GetEuler(PrjID, Index, 1);
}
double MeasGetEuler3(std::int32_t PrjID, std::int32_t Index) {
  return GetEuler(PrjID, Index, 2);
}

std::int32_t MeasGetBandContrast(std::int32_t PrjID, std::int32_t Index) {
  const TProject& p = Project(PrjID);
  const std::uint8_t* rec = Record(p, Index);
  return p.Layout.BC >= 0 ? rec[p.Layout.BC] : 0;
}

std::int32_t MeasGetBandSlope(std::int32_t PrjID, std::int32_t Index) {
  const TProject& p = Project(PrjID);
  const std::uint8_t* rec = Record(p, Index);
  return p.Layout.BS >= 0 ? rec[p.Layout.BS] : 0;
}

void MeasSetPhaseID(std::int32_t PrjID, std::int32_t Index, std::int32_t Phase) {
  TProject& p = Project(PrjID);
  if (Phase < 0 || static_cast<std::size_t>(Phase) > p.Phases.size())
    throw FileError(p.CrcPath, 0,
                    "a phase number from 0 to " + std::to_string(p.Phases.size()) + ", given " +
                        std::to_string(Phase),
                    "record " + std::to_string(Index));
  *WritableRecord(p, Index) = static_cast<std::uint8_t>(Phase);
}

void MeasSetEuler1(std::int32_t PrjID, std::int32_t Index, double Value) {
  SetEuler(PrjID, Index, 0, Value);
}
void MeasSetEuler2(std::int32_t PrjID, std::int32_t Index, double Value) {
  SetEuler(PrjID, Index, 1, Value);
}
void MeasSetEuler3(std::int32_t PrjID, std::int32_t Index, double Value) {
  SetEuler(PrjID, Index, 2, Value);
}

void MeasSetBandContrast(std::int32_t PrjID, std::int32_t Index, std::uint8_t Value) {
  TProject& p = Project(PrjID);
  std::uint8_t* rec = WritableRecord(p, Index);
  if (p.Layout.BC >= 0) rec[p.Layout.BC] = Value;
}

void MeasSetBandSlope(std::int32_t PrjID, std::int32_t Index, std::uint8_t Value) {
  TProject& p = Project(PrjID);
  std::uint8_t* rec = WritableRecord(p, Index);
  if (p.Layout.BS >= 0) rec[p.Layout.BS] = Value;
}

// ---------------------------------------------------------------- saving

void PrjSetFilename(std::int32_t PrjID, const std::string& FileName) {
  Project(PrjID).SavePath = FileName;
}

void PrjSave(std::int32_t PrjID) {
  const TProject& p = Project(PrjID);
  const std::string target = p.SavePath.empty() ? p.CprPath : p.SavePath;
  if (p.Mode != kProjectModeRegularGrid)
    throw FileError(target, 0, "a regular-grid project to save");
  // Write over a data file of this base name whatever the case of its
  // extension, so that no stale twin is left to be found first.
  const std::string base = BaseName(target);
  std::string crc = FindDataFile(base);
  if (crc.empty()) {
    const std::string ext = target.size() > base.size() ? target.substr(base.size()) : "";
    const bool upper = !ext.empty() && std::none_of(ext.begin(), ext.end(),
                                                    [](char c) { return c >= 'a' && c <= 'z'; });
    crc = base + (upper ? ".CRC" : ".crc");
  }
  const std::string text = ProjectText(p);
  TFileWriter crcOut(crc);
  WriteRecords(p, crcOut);
  crcOut.Close();
  TFileWriter cprOut(target);
  cprOut.Write(text);
  cprOut.Close();
  TFileWriter::CommitTogether({&crcOut, &cprOut});
}

// ---------------------------------------------------------------- crystal files

bool InitCrySet(TCrySet& Cry, const std::string& FileName, std::string* Why) {
  std::memset(&Cry, 0, sizeof Cry);
  try {
    const std::string text = ReadTextFile(FileName);
    if (text.find('\0') != std::string::npos)
      throw FileError(FileName, 0, "a crystal description in text form (key=value lines)");
    const TIniFile ini = ParseIni(text);
    // The keys may stand under any one section header or none; the section
    // holding the lattice is the description.
    const TIniSection* section = nullptr;
    for (const TIniSection& s : ini.Sections)
      if (s.Find("a")) {
        section = &s;
        break;
      }
    if (!section) throw FileError(FileName, 0, "the key is missing", "key a");
    const std::string label = section->Name.empty() ? std::string() : "[" + section->Name + "]";
    TKeyReader keys(FileName, section, label);
    FillCrySet(Cry, keys);
    const std::string name = std::filesystem::path(FileName).filename().string();
    CopyField(Cry.CryName, sizeof Cry.CryName - 1, name);
    return true;
  } catch (const Error& e) {
    std::memset(&Cry, 0, sizeof Cry);
    if (Why) *Why = e.what();
    return false;
  }
}

}  // namespace tavrix
