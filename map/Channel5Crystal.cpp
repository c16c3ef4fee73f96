/*
 * Turns the key=value text of a crystal description into a TCrySet record. FillCrySet reads the
 * names, the lattice and the symmetry through a TKeyReader, so that a missing or bad key raises
 * FileError naming the file, the line and the key. InitCrySet does the same for a standalone
 * crystal file: it picks the section that holds the lattice and turns any Error into false plus
 * the message. LaueGroupOfSpaceGroup supplies the Laue group when the file gives no usable one.
 */
#include "map/Channel5Crystal.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "map/Channel5Lib.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"

namespace tavrix {

namespace channel5 {

// No terminator is written, so Dest must already be zeroed; a Text of Size bytes or more fills the
// whole field and the rest is cut.
void CopyField(char* Dest, std::size_t Size, std::string_view Text) {
  std::memcpy(Dest, Text.data(), std::min(Size, Text.size()));
}

// The names are optional, but the six lattice values are required and stored as 4-byte floats.
// Require raises "the key is missing" before Single can complain about the value.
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
  // An absent or blank SpaceGroup stays 0, which the Laue fallback maps to 12. A non-blank value
  // that is not an integer raises through Int.
  Cry.SpaceGroup = 0;
  if (const TIniEntry* e = Keys.Find("SpaceGroup"); e && !TrimBlanks(e->Value).empty())
    Cry.SpaceGroup = Keys.Int(*e);
  // Files written by other tools leave LaueGroup out, empty or symbolic; the
  // space group then decides, and without one 12 makes the user say it.
  std::optional<std::int32_t> laue;
  if (const TIniEntry* e = Keys.Find("LaueGroup")) {
    try {
      // A value that is not an integer, such as a symbol, is dropped here so that the fallback
      // applies; an integer is taken as it stands.
      laue = StrToInt(TrimBlanks(e->Value));
    } catch (const ConvertError&) {
    }
  }
  // For example, no LaueGroup and SpaceGroup 225 give 11, and neither key gives 12.
  Cry.LaueGroup = laue ? *laue : LaueGroupOfSpaceGroup(Cry.SpaceGroup);
}

}  // namespace channel5

using channel5::CopyField;
using channel5::FillCrySet;
using channel5::ParseIni;
using channel5::ReadTextFile;
using channel5::TIniFile;
using channel5::TIniSection;
using channel5::TKeyReader;

std::int32_t LaueGroupOfSpaceGroup(std::int32_t SpaceGroup) {
  struct Range {
    std::int32_t Last, Laue;
  };
  // Each entry holds the last space group number of a Laue group, in ascending order, and the
  // first entry whose Last is not below SpaceGroup wins. For example, 100 passes 88 and stops at
  // 142, giving 5.
  static constexpr Range kRanges[] = {{2, 1},   {15, 2},  {74, 3},  {88, 4},   {142, 5}, {148, 6},
                                      {167, 7}, {176, 8}, {194, 9}, {206, 10}, {230, 11}};
  // Zero and negative numbers, and any number above 230, give 12.
  if (SpaceGroup < 1) return 12;
  for (const Range& r : kRanges)
    if (SpaceGroup <= r.Last) return r.Laue;
  return 12;
}

bool InitCrySet(TCrySet& Cry, const std::string& FileName, std::string* Why) {
  // The record is zeroed so that keys left out and short texts leave zeros; it is zeroed again on
  // error, so a false return always leaves an all-zero record.
  std::memset(&Cry, 0, sizeof Cry);
  try {
    const std::string text = ReadTextFile(FileName);
    // A NUL byte means the file is not text, and it is refused with the expected form instead of
    // being parsed.
    if (text.find('\0') != std::string::npos)
      throw FileError(FileName, 0, "a crystal description in text form (key=value lines)");
    const TIniFile ini = ParseIni(text);
    // The keys may stand under any one section header or none; the section
    // holding the lattice is the description.
    const TIniSection* section = nullptr;
    // The first section holding a key a wins, including the nameless section of lines before any
    // header.
    for (const TIniSection& s : ini.Sections)
      if (s.Find("a")) {
        section = &s;
        break;
      }
    if (!section) throw FileError(FileName, 0, "the key is missing", "key a");
    // The nameless section gets no label, so errors read "key a" rather than "key [] a".
    const std::string label = section->Name.empty() ? std::string() : "[" + section->Name + "]";
    TKeyReader keys(FileName, section, label);
    FillCrySet(Cry, keys);
    const std::string name = std::filesystem::path(FileName).filename().string();
    // Size minus one keeps the last byte zero, so CryName stays terminated; longer file names are
    // cut.
    CopyField(Cry.CryName, sizeof Cry.CryName - 1, name);
    return true;
  } catch (const Error& e) {
    std::memset(&Cry, 0, sizeof Cry);
    if (Why) *Why = e.what();
    return false;
  }
}

}  // namespace tavrix
