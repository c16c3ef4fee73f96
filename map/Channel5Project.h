// An open Channel 5 project as the handle table holds it: its files, its INI
// text, grid, phases, record layout and mapped data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map/Channel5Ini.h"
#include "map/Channel5Lib.h"
#include "map/Channel5Mapping.h"
#include "map/Channel5Records.h"
#include "orientation/CrySet.h"

namespace tavrix::channel5 {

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

// The file Base + ".crc" with its extension in any case, or "" when missing.
std::string FindDataFile(const std::string& Base);

// The path without its extension (the part after the last '.' of the name).
std::string BaseName(const std::string& Path);

}  // namespace tavrix::channel5
