// The Channel 5 operations: opening a project, its grid, phases and
// measurements. The other pieces of the layer: the INI text (Channel5Ini), the
// record layout (Channel5Records), the mapped data file (Channel5Mapping), the
// handle table and project ownership (Channel5Table), crystal descriptions and
// files (Channel5Crystal) and saving (Channel5Save).
#include "map/Channel5Lib.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "map/Channel5Crystal.h"
#include "map/Channel5Ini.h"
#include "map/Channel5Project.h"
#include "map/Channel5Records.h"
#include "map/Channel5Table.h"
#include "platform/Errors.h"
#include "platform/TextUtil.h"

namespace tavrix {

namespace channel5 {

// The file Base + ".crc" with its extension in any case, or "" when missing.
std::string FindDataFile(const std::string& Base) {
  // The error_code keeps filesystem errors from throwing: a failed check counts as not found, and
  // a failing directory scan simply ends.
  std::error_code ec;
  // The two usual spellings are tried directly; the scan below finds mixed cases such as ".Crc" on
  // case-sensitive file systems.
  for (const char* ext : {".crc", ".CRC"})
    if (std::filesystem::is_regular_file(Base + ext, ec)) return Base + ext;
  const std::filesystem::path base(Base);
  // A bare name without a folder is looked up in the current directory.
  const std::filesystem::path folder = base.has_parent_path() ? base.parent_path() : ".";
  const std::string stem = base.filename().string();
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The stem must match byte for byte and the four characters after it must match ".crc" without
    // regard to case. For example, stem "Map1" matches "Map1.cRc" but not "map1.crc".
    if (name.size() == stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 &&
        SameText(std::string_view(name).substr(stem.size()), ".crc") && it->is_regular_file(ec))
      return it->path().string();
  }
  return {};
}

// The path without its extension (the part after the last '.' of the name).
std::string BaseName(const std::string& Path) {
  // A dot before the last separator belongs to a folder: "runs.v2/map" comes back unchanged, while
  // "runs/map.cpr" gives "runs/map".
  const std::size_t sep = Path.find_last_of("/\\");
  const std::size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return Path;
  return Path.substr(0, dot);
}

}  // namespace channel5

using channel5::BaseName;
using channel5::CopyField;
using channel5::FillCrySet;
using channel5::FindDataFile;
using channel5::InsertProject;
using channel5::LoadFloat;
using channel5::ParseIni;
using channel5::Project;
using channel5::ReadLayout;
using channel5::ReadTextFile;
using channel5::StoreFloat;
using channel5::TIniEntry;
using channel5::TIniSection;
using channel5::TKeyReader;
using channel5::TPhaseEntry;
using channel5::TProject;

namespace {

// Registration state, written only by AppRegister and AppUnregister; atomic so those calls do not
// race.
std::atomic<bool> gRegistered{false};

[[noreturn]] void NoSuchRecord(const TProject& p, std::int32_t Index) {
  // Reported against the data file, since an index addresses one of its records.
  throw FileError(p.CrcPath, 0,
                  "a measurement index from 0 to " + std::to_string(p.N - 1) + ", asked for " +
                      std::to_string(Index));
}

// The start of record Index.
inline const std::uint8_t* Record(const TProject& p, std::int32_t Index) {
  // The index is checked before any pointer is formed, and the offset is computed in size_t, so
  // Index times RecordSize cannot overflow int.
  if (Index < 0 || Index >= p.N) NoSuchRecord(p, Index);
  return p.Data.Data() +
         static_cast<std::size_t>(Index) * static_cast<std::size_t>(p.Layout.RecordSize);
}

inline std::uint8_t* WritableRecord(TProject& p, std::int32_t Index) {
  if (Index < 0 || Index >= p.N) NoSuchRecord(p, Index);
  // Same as Record, but through Data.Writable, so only the setters ask the mapping for write
  // access.
  return p.Data.Writable(p.CrcPath) +
         static_cast<std::size_t>(Index) * static_cast<std::size_t>(p.Layout.RecordSize);
}

// Reads the grid size and steps from [Job], the record layout, and one crystal per [PhaseN], then
// finds and maps the data file. Every failure raises FileError before anything is mapped, and
// PrjOpen then drops the unfinished project. N and Layout must be known before the data file's
// size can be checked.
void OpenRegularGrid(TProject& p) {
  const std::string& path = p.CprPath;
  TKeyReader job(path, p.Ini.Find("Job"), "[Job]");
  const TIniEntry& xKey = job.Require("xCells");
  const TIniEntry& yKey = job.Require("yCells");
  p.XCells = job.Int(xKey);
  p.YCells = job.Int(yKey);
  // Both counts must be positive, so N is positive and the index-to-x,y arithmetic below never
  // divides by zero.
  if (p.XCells <= 0)
    throw FileError(path, xKey.Line, "a positive number of columns", job.Name("xCells"));
  if (p.YCells <= 0)
    throw FileError(path, yKey.Line, "a positive number of rows", job.Name("yCells"));
  const TIniEntry* stepX = job.Find("GridDistX");
  if (!stepX) stepX = job.Find("GridDist");
  // Require is called only to raise "the key is missing" for GridDistX when both step keys are
  // absent, so stepX is never null when it is dereferenced below.
  if (!stepX) job.Require("GridDistX");
  p.StepX = job.Double(*stepX);
  const TIniEntry* stepY = job.Find("GridDistY");
  // Without GridDistY the Y step equals the X step.
  p.StepY = stepY ? job.Double(*stepY) : p.StepX;

  p.N = static_cast<std::int64_t>(p.XCells) * p.YCells;
  // N plus one more row must stay within int32, since record indexes are 32-bit. For example,
  // 50000 x 42949 = 2147450000 fits, but adding 50000 passes 2147483647, so that map is refused.
  if (p.N + p.XCells > std::numeric_limits<std::int32_t>::max())
    throw FileError(path, yKey.Line,
                    "a map of fewer than 2^31 pixels, found " + std::to_string(p.XCells) + " x " +
                        std::to_string(p.YCells),
                    "keys [Job] xCells and yCells");

  p.Layout = ReadLayout(p.Ini, path);

  TKeyReader phases(path, p.Ini.Find("Phases"), "[Phases]");
  const TIniEntry& countKey = phases.Require("Count");
  const std::int32_t count = phases.Int(countKey);
  // Phase 0 is accepted too, and the upper limit of 255 matches the one-byte phase of each record.
  if (count < 0 || count > 255)
    throw FileError(path, countKey.Line,
                    "a phase count from 0 to 255, found " + std::to_string(count),
                    phases.Name("Count"));
  // Sections Phase1 to PhaseCount must all exist, found regardless of case; sections numbered past
  // Count are ignored.
  for (std::int32_t k = 1; k <= count; ++k) {
    const std::string name = "Phase" + std::to_string(k);
    const TIniSection* section = p.Ini.Find(name);
    if (!section) throw FileError(path, 0, "the section is missing", "section [" + name + "]");
    TPhaseEntry entry;
    // Zeroed because FillCrySet expects a zeroed record.
    std::memset(&entry.Cry, 0, sizeof entry.Cry);
    FillCrySet(entry.Cry, TKeyReader(path, section, "[" + name + "]"));
    p.Phases.push_back(entry);
  }
  // This counts only the phases read from the file; PhaseAdd can grow Phases past it.
  p.SourcePhaseCount = count;

  // The data file lies beside the project under the same base name: "runs/map.cpr" looks for
  // "runs/map.crc" in any case.
  p.CrcPath = FindDataFile(BaseName(path));
  if (p.CrcPath.empty())
    throw FileError(BaseName(path) + ".crc", 0, "the project's data file is missing");
  struct stat st;
  if (::stat(p.CrcPath.c_str(), &st) != 0)
    throw FileError(p.CrcPath, 0, "cannot read the file: " + SystemErrorText(errno));
  const std::int64_t recordSize = p.Layout.RecordSize;
  // The division test comes first, so N times recordSize below cannot overflow int64.
  if (recordSize > std::numeric_limits<std::int64_t>::max() / p.N)
    throw FileError(path, 0, "a record size that fits the map", "section [Fields]");
  const std::int64_t expected = p.N * recordSize;
  // The size must match exactly. For example, 100 x 50 cells with 20-byte records need exactly
  // 100000 bytes.
  if (static_cast<std::int64_t>(st.st_size) != expected)
    throw FileError(p.CrcPath, 0,
                    std::to_string(expected) + " bytes (" + std::to_string(p.XCells) + " x " +
                        std::to_string(p.YCells) + " records of " + std::to_string(recordSize) +
                        " bytes), found " + std::to_string(st.st_size));
  // The file is mapped only after every check has passed.
  p.Data.Map(p.CrcPath, static_cast<std::size_t>(expected));
}

void SetEuler(std::int32_t PrjID, std::int32_t Index, int Which, double Value) {
  // The value is checked before WritableRecord, so a rejected value never asks for write access.
  TProject& p = Project(PrjID);
  // A .crc never holds NaN (Channel 5 cannot read it) nor a value the 4-byte
  // float would turn into infinity.
  if (!(std::fabs(Value) <= std::numeric_limits<float>::max()))
    throw FileError(p.CrcPath, 0, "a finite Euler angle, given " + std::to_string(Value),
                    "record " + std::to_string(Index));
  std::uint8_t* rec = WritableRecord(p, Index);
  // A layout without this angle ignores the value, though the record was still made writable.
  if (p.Layout.Euler[Which] >= 0)
    StoreFloat(rec + p.Layout.Euler[Which], static_cast<float>(Value));
}

double GetEuler(std::int32_t PrjID, std::int32_t Index, int Which) {
  const TProject& p = Project(PrjID);
  const std::uint8_t* rec = Record(p, Index);
  const int offset = p.Layout.Euler[Which];
  // A layout without this angle reads as 0.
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
  // The name, the callback and the flag are ignored; only the registration state changes.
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
  // The project is built here and handed to InsertProject only after opening succeeds, so a throw
  // leaves no handle and frees everything.
  auto p = std::make_unique<TProject>();
  p->CprPath = FileName;
  p->Ini = ParseIni(ReadTextFile(FileName));
  std::optional<std::string> jobMode;
  // JobMode is trimmed, then compared regardless of case.
  if (const TIniSection* general = p->Ini.Find("General"))
    if (const TIniEntry* e = general->Find("JobMode")) jobMode = std::string(TrimBlanks(e->Value));
  // Every real project names its job; a file without JobMode is taken for a
  // regular grid, so that missing [Job] keys are reported rather than the
  // project being passed over quietly.
  if (!jobMode || SameText(*jobMode, "RegularGrid")) {
    // Any other JobMode is still inserted, but no grid, phases or data file are read for it.
    OpenRegularGrid(*p);
    p->Mode = kProjectModeRegularGrid;
  }
  return InsertProject(std::move(p));
}

std::int32_t PrjGetIndexFromPrjID(std::int32_t PrjID) {
  // The lookup is kept for its check of PrjID; the index is the handle minus one, so handle 1
  // gives index 0.
  Project(PrjID);
  return PrjID - 1;
}

void UpdateAllClients(std::int32_t PrjID, std::int32_t, std::int32_t, std::int32_t) {
  // Does nothing beyond looking up the handle.
  Project(PrjID);
}

std::int32_t PrjGetProjectMode(std::int32_t PrjID) {
  return Project(PrjID).Mode;
}

void PrjClose(std::int32_t PrjID) {
  channel5::CloseProject(PrjID);
}

void HeadGet(TPrjHeader& Header, std::int32_t PrjID) {
  const TProject& p = Project(PrjID);
  // Only the two steps are filled in; every other header field stays 0.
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
  // This includes phases added with PhaseAdd.
  return static_cast<std::int32_t>(Project(PrjID).Phases.size());
}

void PhaseGetCrySet(TCrySet& Cry, std::int32_t PrjID, std::int32_t Phase) {
  const TProject& p = Project(PrjID);
  // Phases are numbered from 1, as in the [PhaseN] sections, so 0 is refused here.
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
  // Adding is limited to regular grids, and the cap of 255 keeps every phase number within the
  // record's phase byte.
  if (p.Mode != kProjectModeRegularGrid)
    throw FileError(p.CprPath, 0, "a regular-grid project to add a phase to");
  if (p.Phases.size() >= 255)
    throw FileError(p.CprPath, 0, "at most 255 phases (the phase is one byte per pixel)");
  TPhaseEntry e;
  std::memset(&e.Cry, 0, sizeof e.Cry);
  // The names are cut to the fixed fields of the record but also kept whole in the entry below.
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
  // Marks this entry apart from the phases read from the file.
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
  // The phase is the record's first byte. Values from 0 up to the phase count are accepted; a
  // larger byte raises FileError instead of pointing past Phases.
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
  // The three Euler accessors differ only in which layout offset they read.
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
  // A layout without band contrast reads as 0; otherwise the raw byte is returned, 0 to 255.
  return p.Layout.BC >= 0 ? rec[p.Layout.BC] : 0;
}

std::int32_t MeasGetBandSlope(std::int32_t PrjID, std::int32_t Index) {
  const TProject& p = Project(PrjID);
  const std::uint8_t* rec = Record(p, Index);
  return p.Layout.BS >= 0 ? rec[p.Layout.BS] : 0;
}

void MeasSetPhaseID(std::int32_t PrjID, std::int32_t Index, std::int32_t Phase) {
  TProject& p = Project(PrjID);
  // The same 0-to-count range as the read side; since count is at most 255, the cast to one byte
  // never cuts the value.
  if (Phase < 0 || static_cast<std::size_t>(Phase) > p.Phases.size())
    throw FileError(p.CrcPath, 0,
                    "a phase number from 0 to " + std::to_string(p.Phases.size()) + ", given " +
                        std::to_string(Phase),
                    "record " + std::to_string(Index));
  *WritableRecord(p, Index) = static_cast<std::uint8_t>(Phase);
}

void MeasSetEuler1(std::int32_t PrjID, std::int32_t Index, double Value) {
  // The three Euler setters differ only in which layout offset they write.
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
  // Without the field the value is dropped, but the record was still made writable.
  if (p.Layout.BC >= 0) rec[p.Layout.BC] = Value;
}

void MeasSetBandSlope(std::int32_t PrjID, std::int32_t Index, std::uint8_t Value) {
  TProject& p = Project(PrjID);
  std::uint8_t* rec = WritableRecord(p, Index);
  // Without the field the value is dropped, but the record was still made writable.
  if (p.Layout.BS >= 0) rec[p.Layout.BS] = Value;
}

}  // namespace tavrix
