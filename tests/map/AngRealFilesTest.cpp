/*
 * Loads sample ANG files through TEBSDMap::Read and checks grid size, step, phase list, per-pixel
 * phase ids, BC and MisL values against known numbers. One test writes each bundled file with
 * SaveAs, reads the copy back, and requires equal phase ids and BC and orientations within a small
 * misorientation. The last test walks every .ang file of the shared collection and its bad
 * subfolder. Each must either load with one phase id per pixel or throw a FileError whose message
 * starts with the file's path, and listed files must match their expected message fragments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

// std::count returns the iterator difference type, held here as a 64-bit count of the pixels whose
// PhaseID equals phase.
std::int64_t CountPhase(const TEBSDMap& map, std::int32_t phase) {
  return std::count(map.PhaseID.begin(), map.PhaseID.end(), phase);
}

TEST(AngRealFiles, Ti64IsOneHexagonalPhase) {
  TEBSDMap map;
  ASSERT_TRUE(map.Read(test::BundledData("ti64-200x200.ang"), 0, true, false));
  EXPECT_TRUE(map.square);
  EXPECT_EQ(map.XCells, 200);
  EXPECT_EQ(map.YCells, 200);
  EXPECT_EQ(map.stepX, 0.4999);
  ASSERT_EQ(map.ListPhase.size(), 1u);
  EXPECT_EQ(map.ListPhase[0]->Name, "Titanium");
  EXPECT_EQ(map.ListPhase[0]->LaueGroup, 9);
  EXPECT_EQ(CountPhase(map, 1), 40000);
  EXPECT_EQ(map.BC[0], 8);  // IQ 126 * 256 / 4000 = 8.064
  // The first six pixels share one orientation.
  EXPECT_EQ(map.MisL[1], 0.0);
  // Index 6, the seventh pixel, starts a different orientation, so its value is positive.
  EXPECT_GT(map.MisL[6], 0.0);
}

TEST(AngRealFiles, EMsoftBlocksListedOneThenTwoGiveTwoPhases) {
  TEBSDMap map;
  ASSERT_TRUE(map.Read(test::BundledData("duplex-steel-117x100.ang"), 0, false, false));
  EXPECT_EQ(map.XCells, 117);
  EXPECT_EQ(map.YCells, 100);
  ASSERT_EQ(map.ListPhase.size(), 2u);
  EXPECT_EQ(map.ListPhase[0]->Name, "austenite/austenite");
  EXPECT_EQ(map.ListPhase[1]->Name, "ferrite/ferrite");
  EXPECT_EQ(map.ListPhase[0]->a, 3.595f);
  EXPECT_EQ(map.ListPhase[1]->a, 2.867f);
  EXPECT_EQ(map.ListPhase[1]->LaueGroup, 11);
  EXPECT_EQ(map.PhaseID[0], 2);
  EXPECT_EQ(map.PhaseID[1], 1);
  // 5657 + 6043 = 11700 = 117 x 100, so every pixel carries phase 1 or 2 and none is left at 0.
  EXPECT_EQ(CountPhase(map, 1), 5657);
  EXPECT_EQ(CountPhase(map, 2), 6043);
  EXPECT_EQ(map.MisL[1], -1.0);  // phases 2 and 1 meet
}

TEST(AngRealFiles, PhaseZeroInASinglePhaseFileMeansPhaseOne) {
  TEBSDMap map;
  ASSERT_TRUE(map.Read(test::BundledData("steel-29x31.ang"), 0, true, false));
  EXPECT_EQ(map.XCells, 29);
  EXPECT_EQ(map.YCells, 31);
  EXPECT_EQ(map.ListPhase[0]->Name, "Ferrite");
  // 29 x 31 = 899 pixels, all counted as phase 1, so no pixel keeps phase 0.
  EXPECT_EQ(CountPhase(map, 1), 29 * 31);
}

TEST(AngRealFiles, WritingARealFileRoundTrips) {
  for (const char* name : {"ti64-200x200.ang", "duplex-steel-117x100.ang", "steel-29x31.ang"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    TEBSDMap map;
    ASSERT_TRUE(map.Read(test::BundledData(name), 0, true, false));
    const std::string target = dir.File("copy.ang");
    ASSERT_TRUE(map.SaveAs(target, 0));
    TEBSDMap again;
    ASSERT_TRUE(again.Read(target, 0, true, false));
    EXPECT_EQ(again.PhaseID, map.PhaseID);
    EXPECT_EQ(again.BC, map.BC);
    double worst = 0;
    // Orientations are compared by misorientation under the phase's Laue group rather than element
    // by element, so symmetric equivalents and rounding in the written text both pass. Pixels with
    // phase 0 are skipped because PhaseID - 1 would index no phase.
    for (std::size_t i = 0; i < map.G.size(); ++i)
      if (map.PhaseID[i] != 0)
        worst = std::max(worst, MisorientationAngle(again.G[i], map.G[i],
                                                    map.ListPhase[map.PhaseID[i] - 1]->LaueGroup));
    EXPECT_LT(worst, 5e-5);
  }
}

// Every ANG file of the shared collection loads, or fails with an error that
// names the file; the known ones with the outcome they must have.
TEST(AngRealFiles, EverySharedFileLoadsOrFailsClearly) {
  TAVRIX_REQUIRE_SHARED(any, "ti64-200x200.ang");
  const std::filesystem::path root = std::filesystem::path(any).parent_path();
  // An empty message means the file must load without any error; otherwise this text must appear
  // somewhere in the FileError's message.
  const std::map<std::string, std::string> expected = {
      {"ti64-200x200.ang", ""},
      {"duplex-steel-117x100.ang", ""},
      {"steel-29x31.ang", ""},
      {"GridMissing.ang", "expected a \"# GRID:\" line"},
      {"HexHeader.ang", ""},  // a hexagonal label on rows of equal length
      {"MissingHeader_1.ang", "line 21: expected the column step"},
      {"Out_Of_Order.ang", ""},  // read in line order
      {"ShortFile.ang", "expected 160 data lines for the grid of 40 x 4 pixels, found 88"},
      {"Test_1.ang", ""},
      {"Test_HeaderCache-1.ang",
       "line 25: expected 200 data lines for the grid of 20 x 10 pixels, at least 3199 bytes, "
       "found 0 bytes"},
  };
  int seen = 0;
  for (const auto& folder : {root, root / "bad"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".ang") continue;
      const std::string path = entry.path().string();
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(path);
      ++seen;
      RecordingPlatform rec;
      ScopedPlatform scope(rec);
      TEBSDMap map;
      std::string error;
      try {
        EXPECT_TRUE(map.Read(path, 0, true, true));
        EXPECT_EQ(map.PhaseID.size(), static_cast<std::size_t>(map.PixelCount()));
      } catch (const FileError& e) {
        error = e.what();
        EXPECT_EQ(e.path(), path);
        // rfind from position 0 returns 0 only when the message begins with the full path.
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
      }
      const auto known = expected.find(name);
      // Files not listed only need to load or fail with a FileError naming them, as already
      // checked above.
      if (known == expected.end()) continue;
      if (known->second.empty())
        EXPECT_EQ(error, "");
      else
        EXPECT_NE(error.find(known->second), std::string::npos) << error;
    }
  }
  // Requiring at least as many files as listed names makes an empty or wrong folder fail instead
  // of passing with no checks.
  EXPECT_GE(seen, static_cast<int>(expected.size()));
}

}  // namespace
}  // namespace tavrix
