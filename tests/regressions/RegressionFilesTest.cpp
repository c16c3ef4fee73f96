// Inputs found by fuzzing (fuzz/, scripts/fuzz.sh) that once made a reader
// crash or answer wrongly, kept under tests/data/regressions/. Each goes
// through the ordinary reader and then through what a user does next with
// its map; every step must give a result or an error of the tavrix family,
// never another exception or a crash, and a map that loads must keep the
// promises of a map (fuzz/MapChecks.h).
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "fuzz/MapChecks.h"
#include "platform/NumberText.h"
#include "tavrix/tavrix.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// The files of one folder of regression inputs ending in Ext, in name order.
std::vector<fs::path> Inputs(const std::string& Folder, const std::string& Ext) {
  const fs::path dir = fs::path(TAVRIX_REGRESSION_DIR) / Folder;
  EXPECT_TRUE(fs::is_directory(dir)) << dir;  // a wrong path would pass unnoticed
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == Ext) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Runs Step; an error of the tavrix family is a clean answer, anything else
// fails the test.
template <class F>
void Clean(const std::string& What, F&& Step) {
  try {
    Step();
  } catch (const Error&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << What << ": " << typeid(e).name() << ": " << e.what();
  }
}

// What the fuzz targets do with a map that loads: its promises checked,
// both kinds of detection checked likewise, and a save in every format, into
// a folder of the test's own; each saved file must read back as the same
// map.
void UseMap(const Map& map, const std::string& Name) {
  EXPECT_EQ(fuzz::BrokenPromise(map), "") << Name;
  for (const auto& [angle, downto] : {std::pair{5.0, 5.0}, std::pair{10.0, 2.0}})
    Clean(Name + " detection", [&] {
      const Grains grains = detect_grains(map, angle, downto);
      EXPECT_EQ(fuzz::BrokenPromise(map, grains), "") << Name << " " << angle << " " << downto;
    });
  const test::TempDir dir;
  for (const auto& [out, as] :
       {std::pair{"saved.ctf", fuzz::TSavedAs::Ctf}, std::pair{"saved.ang", fuzz::TSavedAs::Ang},
        std::pair{"saved.cpr", fuzz::TSavedAs::Project}}) {
    bool saved = false;
    Clean(Name + " saved as " + out, [&] {
      save_map(map, dir.File(out));
      saved = true;
    });
    if (!saved) continue;
    ReadOptions options;
    options.laue_group = 11;
    try {
      const Map again = read_map(dir.File(out), options);
      EXPECT_EQ(fuzz::LostInSaving(map, again, as), "") << Name << " saved as " << out;
    } catch (const std::exception& e) {
      ADD_FAILURE() << Name << " saved as " << out << " cannot be read again: " << e.what();
    }
  }
}

void ReadAndUse(const fs::path& File, const ReadOptions& Options) {
  SCOPED_TRACE(File.string());
  // The reader may refuse the file; whatever loads must be usable.
  std::optional<Map> map;
  Clean(File.filename().string(), [&] { map.emplace(read_map(File, Options)); });
  if (map) UseMap(*map, File.filename().string());
}

// Maps of every format read_map knows (a project's .crc beside its .cpr).
TEST(RegressionFiles, MapsGiveAMapOrAnError) {
  ReadOptions options;
  options.laue_group = 11;
  for (const char* ext : {".ang", ".ctf", ".cpr", ".h5oina", ".h5"})
    for (const fs::path& file : Inputs("maps", ext)) ReadAndUse(file, options);
}

// Each line a real number with '.', read as the C library reads it in the
// "C" locale: correctly rounded to the nearest double, long double and float.
TEST(RegressionFiles, NumberTextsReadAsTheCLibraryReadsThem) {
  const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  for (const fs::path& file : Inputs("numbers", ".txt")) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      SCOPED_TRACE(line);
      const double d = ::strtod_l(line.c_str(), nullptr, c);
      const long double x = ::strtold_l(line.c_str(), nullptr, c);
      const float f = ::strtof_l(line.c_str(), nullptr, c);
      EXPECT_EQ(StrToFloat(line, '.'), d);
      EXPECT_EQ(StrToExtended(line, '.'), x);
      EXPECT_EQ(StrToSingle(line, '.'), f);
    }
  }
  ::freelocale(c);
}

}  // namespace
}  // namespace tavrix
