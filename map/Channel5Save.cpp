// Saving a Channel 5 project: the .cpr text of a save and PrjSave, which
// writes it with the records in the standard layout.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "map/Channel5Lib.h"
#include "map/Channel5Project.h"
#include "map/Channel5Table.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"
#include "platform/TextUtil.h"

namespace tavrix {

using channel5::BaseName;
using channel5::FindDataFile;
using channel5::kStandardFields;
using channel5::Project;
using channel5::TIniEntry;
using channel5::TIniSection;
using channel5::TPhaseEntry;
using channel5::TProject;
using channel5::WriteStandardRecords;

namespace {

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

}  // namespace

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
  WriteStandardRecords(p.Layout, p.N, p.Data.Data(), p.Data.Size(), crcOut);
  crcOut.Close();
  TFileWriter cprOut(target);
  cprOut.Write(text);
  cprOut.Close();
  TFileWriter::CommitTogether({&crcOut, &cprOut});
}

}  // namespace tavrix
