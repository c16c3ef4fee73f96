// The HDF5 readers: H5OINA files made from Oxford's description of the
// format, the real EDAX OIM export and HDF5 twins of the bundled ANG files
// (all written by tests/map/make_hdf5_fixtures.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/support/SyntheticMap.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::DegToRad;
using ::testing::HasSubstr;

double RotationBetween(const TQuat& a, const TQuat& b) {
  const double d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
  return 2 * std::acos(std::min(d, 1.0));
}

TGrainID Grains(TEBSDMap& map, double angle, double downTo) {
  TGrainID ids;
  map.DetectGrain(DegToRad(angle), DegToRad(downTo), ids, 0, {}, {}, 0);
  return ids;
}

// Reading Path raises FileError whose text holds each of Expected.
void ExpectRefused(const std::string& Path, const std::vector<std::string>& Expected) {
  TEBSDMap map;
  try {
    map.Read(Path, 0, true, true);
    ADD_FAILURE() << Path << " read without error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), Path);
    for (const std::string& text : Expected) EXPECT_THAT(e.what(), HasSubstr(text)) << Path;
  }
}

// ---- H5OINA

TEST(H5oinaRead, ReadsSliceOneInTheProjectFrame) {
  TAVRIX_REQUIRE_HDF5_FIXTURE(path, "h5oina/plain.h5oina");
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 3, true, true));
  EXPECT_TRUE(rec.Messages.empty());
  EXPECT_EQ(map.XCells, 4);
  EXPECT_EQ(map.YCells, 3);
  EXPECT_EQ(map.stepX, 0.5);
  EXPECT_EQ(map.stepY, 0.25);
  EXPECT_TRUE(map.square);
  ASSERT_EQ(map.ListPhase.size(), 2u);
  const TPhase& fe = *map.ListPhase[0];
  const TPhase& ti = *map.ListPhase[1];
  EXPECT_EQ(fe.Name, "Iron bcc");
  EXPECT_EQ(fe.a, 2.87f);
  EXPECT_EQ(fe.LaueGroup, 11);
  EXPECT_EQ(fe.Spacegroup, 229);
  EXPECT_EQ(ti.Name, "Titanium");
  EXPECT_EQ(ti.c, 4.68f);
  // Radians in the file, degrees in the map.
  EXPECT_EQ(ti.alpha, 90.0f);
  EXPECT_EQ(ti.gamma, 120.0f);
  EXPECT_EQ(ti.LaueGroup, 9);
  EXPECT_EQ(ti.Spacegroup, 194);

  EXPECT_EQ(map.PhaseID, (std::vector<std::int32_t>{1, 1, 1, 2, 1, 1, 0, 2, 1, 1, 2, 2}));
  // No frame rotation, no hexagonal shift; phase 0 is the identity.
  const TQuat identity = {1, 0, 0, 0};
  EXPECT_EQ(map.G[0], identity);
  EXPECT_EQ(map.G[3], identity);
  EXPECT_EQ(map.G[6], identity);
  EXPECT_NEAR(map.G[2][0], std::sqrt(0.5), 1e-7);
  EXPECT_NEAR(map.G[2][3], std::sqrt(0.5), 1e-7);
  EXPECT_NEAR(map.MisL[1] * 180 / M_PI, 10, 1e-5);
  EXPECT_EQ(map.MisL[3], -1.0);  // phases 1 and 2 meet
  EXPECT_NEAR(map.MisL[11] * 180 / M_PI, 5, 1e-5);
  EXPECT_EQ(map.MisL[9], 0.0);  // one orientation twice
  std::vector<std::uint8_t> bc, bs;
  for (int i = 0; i < 12; ++i) {
    bc.push_back(static_cast<std::uint8_t>(100 + i));
    bs.push_back(static_cast<std::uint8_t>(50 + i));
  }
  EXPECT_EQ(map.BC, bc);
  EXPECT_EQ(map.BS, bs);
  EXPECT_EQ(rec.ProgressPositions(3), (std::vector<int>{0, 25, 50, 75}));
}

TEST(H5oinaRead, LzfCompressedDataReadsTheSame) {
  TAVRIX_REQUIRE_HDF5_FIXTURE(plainPath, "h5oina/plain.h5oina");
  TAVRIX_REQUIRE_HDF5_FIXTURE(lzfPath, "h5oina/lzf.h5oina");
  TEBSDMap plain, lzf;
  ASSERT_TRUE(plain.Read(plainPath, 0, true, true));
  ASSERT_TRUE(lzf.Read(lzfPath, 0, true, true));
  EXPECT_EQ(lzf.PhaseID, plain.PhaseID);
  EXPECT_EQ(lzf.G, plain.G);
  EXPECT_EQ(lzf.BC, plain.BC);
  EXPECT_EQ(lzf.BS, plain.BS);
}

TEST(H5oinaRead, NanPixelsAreNotIndexedAndAMissingLaueGroupComesFromTheSpaceGroup) {
  TAVRIX_REQUIRE_HDF5_FIXTURE(nanPath, "h5oina/nan.h5oina");
  TEBSDMap map;
  ASSERT_TRUE(map.Read(nanPath, 0, false, false));
  EXPECT_EQ(map.PhaseID, (std::vector<std::int32_t>{1, 0, 1, 2, 1, 1, 0, 2, 1, 1, 2, 0}));
  for (std::size_t i : {1, 6, 11}) EXPECT_EQ(map.G[i], (TQuat{1, 0, 0, 0})) << i;
  EXPECT_EQ(map.MisL[1], -1.0);
  EXPECT_EQ(map.MisL[11], -1.0);

  TAVRIX_REQUIRE_HDF5_FIXTURE(noLauePath, "h5oina/no-laue.h5oina");
  TEBSDMap noLaue;
  ASSERT_TRUE(noLaue.Read(noLauePath, 0, false, false));
  EXPECT_EQ(noLaue.ListPhase[1]->LaueGroup, 9);  // space group 194
}

TEST(H5oinaRead, ANameThatIsNotUtf8IsReadAsWindows1252) {
  TAVRIX_REQUIRE_HDF5_FIXTURE(path, "h5oina/latin1-name.h5oina");
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, false, false));
  EXPECT_EQ(map.ListPhase[0]->Name, "Fe\u00e9 \u00b5");
  EXPECT_EQ(map.ListPhase[1]->Name, "Titanium");
}

TEST(H5oinaRead, BrokenFilesNameTheDatasetAndWhatWasExpected) {
  const struct {
    const char* name;
    std::vector<std::string> expected;
  } cases[] = {
      // The header claims 1.6 billion pixels: refused on the datasets'
      // extents before anything is allocated.
      {"huge-cells.h5oina",
       {"dataset \"1/EBSD/Data/Phase\"", "1600000000 values, found 12 values"}},
      {"no-euler.h5oina", {"dataset \"1/EBSD/Data/Euler\"", "which the file lacks"}},
      {"euler-1d.h5oina", {"\"1/EBSD/Data/Euler\"", "12 rows of 3, found 12 values"}},
      {"phase-float.h5oina", {"\"1/EBSD/Data/Phase\"", "(integers), found real numbers"}},
      {"phase-3.h5oina", {"expected phase numbers 0 to 2, found 3 at pixel 5 (column 1, row 1)"}},
      {"no-slice.h5oina", {"group \"1/EBSD\"", "expected the EBSD map of slice 1"}},
      {"external-link.h5oina", {"\"1/EBSD/Data/Euler\"", "which the file lacks"}},
      {"external-storage.h5oina", {"\"1/EBSD/Data/Euler\"", "expected values stored in this file"}},
      // Lattice values that no float holds.
      {"nan-lattice.h5oina",
       {"\"1/EBSD/Header/Phases/2/Lattice Dimensions\"",
        "expected finite numbers of the float range, found NAN"}},
      {"huge-lattice-angle.h5oina",
       {"\"1/EBSD/Header/Phases/1/Lattice Angles\"", "float range, found 5.72957795130823E301"}},
      // Datasets of 16 million pixels declared but never written.
      {"unwritten.h5oina",
       {"\"1/EBSD/Data/Euler\"", "16000000 x 3 values need 192000000 bytes, the file holds 0"}},
  };
  for (const auto& c : cases) {
    TAVRIX_REQUIRE_HDF5_FIXTURE(path, std::string("h5oina/") + c.name);
    ExpectRefused(path, c.expected);
  }
  test::TempDir dir;
  test::WriteBytes(dir.File("text.h5oina"), "Channel Text File\r\n");
  ExpectRefused(dir.File("text.h5oina"),
                {"expected an HDF5 file (the file has no HDF5 signature)"});
  test::WriteBytes(dir.File("cut.h5oina"),
                   test::ReadBytes(test::Hdf5Fixture("h5oina/plain.h5oina")).substr(0, 3000));
  ExpectRefused(dir.File("cut.h5oina"), {"expected a readable HDF5 file (HDF5: "});
}

TEST(H5oinaRead, ADamagedSuperblockIsRefusedBeforeTheLibraryOpensIt) {
  // Left to the library, the first of these (49 bytes) made it ask for 4 GB
  // and fill them. The superblock (version 0, 8-byte addresses) has its base
  // address at byte 24 and its end-of-file address at byte 40.
  TAVRIX_REQUIRE_HDF5_FIXTURE(plainPath, "h5oina/plain.h5oina");
  const std::string plain = test::ReadBytes(plainPath);
  auto undefined = [&](std::size_t From) {
    std::string bytes = plain;
    bytes.replace(From, 8, 8, '\xFF');
    return bytes;
  };
  const std::string cases[] = {undefined(24).substr(0, 49), undefined(24), undefined(40),
                               plain.substr(0, 60)};
  test::TempDir dir;
  for (const std::string& bytes : cases) {
    test::WriteBytes(dir.File("damaged.h5oina"), bytes);
    ExpectRefused(dir.File("damaged.h5oina"),
                  {"expected a readable HDF5 file (its superblock is cut short or names "
                   "addresses outside the file)"});
  }
}

// ---- EDAX OIM HDF5

TEST(EdaxH5Read, TheRealOimExportReadsLikeItsAngTwin) {
  TAVRIX_REQUIRE_SHARED(h5, "formats/edax-oim-h5/EdaxAngOnly.h5");
  TAVRIX_REQUIRE_HDF5_FIXTURE(ang, "edax/EdaxAngOnly.ang");
  TEBSDMap a, b;
  ASSERT_TRUE(a.Read(h5, 0, true, true));
  ASSERT_TRUE(b.Read(ang, 0, true, true));
  EXPECT_EQ(a.XCells, 186);
  EXPECT_EQ(a.YCells, 151);
  EXPECT_EQ(a.stepX, 1.5);
  ASSERT_EQ(a.ListPhase.size(), 1u);
  EXPECT_EQ(a.ListPhase[0]->Name, "Nickel");
  EXPECT_EQ(a.ListPhase[0]->LaueGroup, 11);
  // Phase 0 in a single-phase file is the phase.
  EXPECT_EQ(std::count(a.PhaseID.begin(), a.PhaseID.end(), 1), 186 * 151);
  EXPECT_TRUE(a.BS.empty());  // TSL files have no band slope
  // The twin holds the very same numbers: the same map to the bit.
  EXPECT_EQ(a.PhaseID, b.PhaseID);
  EXPECT_EQ(a.G, b.G);
  EXPECT_EQ(a.BC, b.BC);
  EXPECT_EQ(a.MisL, b.MisL);
  EXPECT_EQ(a.MisT, b.MisT);
}

TEST(EdaxH5Read, HdfTwinsOfAngFilesGiveTheSameGrains) {
  // One phase with phase 0 in the data; two phases; one hexagonal phase.
  for (const char* name : {"steel-29x31", "duplex-steel-117x100", "ti64-200x200"}) {
    SCOPED_TRACE(name);
    TAVRIX_REQUIRE_HDF5_FIXTURE(h5, std::string("edax/") + name + ".h5");
    TEBSDMap ang, twin;
    ASSERT_TRUE(ang.Read(test::BundledData(std::string(name) + ".ang"), 0, true, false));
    ASSERT_TRUE(twin.Read(h5, 0, true, false));
    EXPECT_EQ(twin.XCells, ang.XCells);
    EXPECT_EQ(twin.YCells, ang.YCells);
    EXPECT_FLOAT_EQ(twin.stepX, ang.stepX);
    ASSERT_EQ(twin.ListPhase.size(), ang.ListPhase.size());
    for (std::size_t k = 0; k < ang.ListPhase.size(); ++k)
      EXPECT_EQ(twin.ListPhase[k]->LaueGroup, ang.ListPhase[k]->LaueGroup);
    EXPECT_EQ(twin.PhaseID, ang.PhaseID);
    EXPECT_EQ(twin.BC, ang.BC);
    // The twin stores the angles as 4-byte floats, as OIM does.
    double worst = 0;
    for (std::size_t i = 0; i < ang.G.size(); ++i)
      worst = std::max(worst, RotationBetween(twin.G[i], ang.G[i]));
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(Grains(twin, 6, 6), Grains(ang, 6, 6));
    EXPECT_EQ(Grains(twin, 10, 5), Grains(ang, 10, 5));
  }
}

TEST(EdaxH5Read, FilesThatAreNotOneEdaxScanAreRefused) {
  const struct {
    const char* name;
    std::vector<std::string> expected;
  } cases[] = {
      {"two-scans.h5", {"expected one scan, found 2 (\"Scan_1\", \"Scan_2\")"}},
      {"bruker.h5", {"expected an EDAX OIM HDF5 file, found one made by \"Bruker Nano\""}},
      {"oxford.h5", {"the layout of an H5OINA file: give it the extension .h5oina"}},
      {"hexgrid.h5", {"\"Scan_1/EBSD/Header/Grid Type\"", "found \"HexGrid\""}},
      {"huge.h5", {"\"Scan_1/EBSD/Data/Phi1\"", "1600000000 values, found 899 values"}},
      {"phase-2.h5",
       {"\"Scan_1/EBSD/Data/Phase\"",
        "-1, 0 or one of 1 to 1, found 2 at pixel 40 (column 11, row 1)"}},
      {"nan-lattice.h5",
       {"\"Scan_1/EBSD/Header/Phase/1/Lattice Constant c\"",
        "the lattice constant c as a finite number of the float range, found NAN"}},
      {"wide-float.h5",
       {"\"Scan_1/EBSD/Header/Phase/1/Lattice Constant alpha\"",
        "expected numbers of 1 to 16 bytes each, found 1073741824 bytes each"}},
  };
  for (const auto& c : cases) {
    TAVRIX_REQUIRE_HDF5_FIXTURE(path, std::string("edax/") + c.name);
    ExpectRefused(path, c.expected);
  }
}

}  // namespace
}  // namespace tavrix
