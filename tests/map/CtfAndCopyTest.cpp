// The CTF writer and the deep copy of a map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <tuple>

#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using ::testing::HasSubstr;

std::unique_ptr<TPhase> MakePhase(const char* Name, float a, float b, float c, float alpha,
                                  float beta, float gamma, int Laue, int Space) {
  auto p = std::make_unique<TPhase>();
  p->Name = Name;
  p->a = a;
  p->b = b;
  p->c = c;
  p->alpha = alpha;
  p->beta = beta;
  p->gamma = gamma;
  p->LaueGroup = Laue;
  p->Spacegroup = Space;
  BuildSymQuat(p->Sym, Laue);
  return p;
}

// A map of XCells x YCells, every pixel of phase 1 at Bunge (30, 45, 60)
// degrees, band contrast 10 + index when WithBC.
TEBSDMap SmallMap(int XCells, int YCells, double StepX, double StepY, bool WithBC) {
  TEBSDMap map;
  map.XCells = XCells;
  map.YCells = YCells;
  map.stepX = StepX;
  map.stepY = StepY;
  map.filename = "/scans/map.cpr";
  map.SetLengths(WithBC, false);
  TQuat q;
  EulerToQuat({30.0, 45.0, 60.0}, q, true);
  for (std::size_t i = 0; i < map.G.size(); ++i) {
    map.PhaseID[i] = 1;
    map.G[i] = q;
    if (WithBC) map.BC[i] = static_cast<std::uint8_t>(10 + i);
  }
  return map;
}

TEST(CtfWriter, WritesTheHeaderPhaseLinesAndOneLinePerPixel) {
  TEBSDMap map = SmallMap(2, 2, 0.5, 0.25, true);
  map.ListPhase.push_back(MakePhase("Nickel", 3.52f, 3.52f, 3.52f, 90, 90, 90, 11, 225));
  map.ListPhase.push_back(MakePhase("Ti", 2.95f, 2.95f, 4.68f, 90, 90, 120, 9, 194));
  map.PhaseID[2] = 0;
  TempDir dir;
  ASSERT_TRUE(map.SaveAs(dir.File("out.ctf"), 0));
  const std::string pixel = "\t8\t0\t30.000\t45.000\t60.000\t0.0001\t";
  EXPECT_EQ(ReadBytes(dir.File("out.ctf")),
            "Channel Text File\r\n"
            "Prj\t/scans/map.cpr\r\n"
            "Author\t[Unknown]\r\n"
            "JobMode\tGrid\r\n"
            "XCells\t2\r\n"
            "YCells\t2\r\n"
            "XStep\t0.5\r\n"
            "YStep\t0.25\r\n"
            "AcqE1\t0\r\n"
            "AcqE2\t0\r\n"
            "AcqE3\t0\r\n"
            "Euler angles refer to Sample Coordinate system (CS0)!\tMag\t100\tCoverage\t100\t"
            "Device\t0\tKV\t15\tTiltAngle\t70\tTiltAxis\t0\r\n"
            "Phases\t2\r\n"
            "3.52;3.52;3.52\t 90; 90; 90\tNickel\t11\t225\t????\t????\r\n"
            "2.95;2.95;4.68\t 90; 90;1.2E002\tTi\t 9\t194\t????\t????\r\n"
            "Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\tMAD\tBC\tBS\r\n"
            "1\t0.0000\t0.0000" +
                pixel +
                "10\t0\r\n"
                "1\t0.5000\t0.0000" +
                pixel +
                "11\t0\r\n"
                "0\t0.0000\t0.2500" +
                pixel +
                "12\t0\r\n"
                "1\t0.5000\t0.2500" +
                pixel + "13\t0\r\n");
}

// Positions are x * stepX formed in extended precision, and decimals follow
// the size of a number before it is rounded. The double nearest 3.3365 lies
// above it (3.33650000000000002...), so 3 steps are 10.0095000000000000639...
// and round up to 10.010, where the double product 10.00949999999999917...
// would give 10.009. The double nearest 3.3455 lies below it
// (3.34549999999999991...): 3 steps are 10.0364999999999997548... and round
// down to 10.036, where the double product 10.03650000000000019... would give
// 10.037. Angles just under 10 and 100 keep the decimals of their size:
// 9.99996 is 10.0000 and 99.9996 is 100.000.
TEST(CtfWriter, PositionsAndAnglesAreRoundedFromTheirExactValues) {
  TEBSDMap map = SmallMap(4, 4, 3.3365, 3.3455, false);
  TQuat q;
  EulerToQuat({9.99996, 99.9996, 45.0}, q, true);
  std::fill(map.G.begin(), map.G.end(), q);
  TempDir dir;
  ASSERT_TRUE(map.SaveAs(dir.File("out.ctf"), 0));
  const char* const X[] = {"0.0000", "3.3365", "6.6730", "10.010"};
  const char* const Y[] = {"0.0000", "3.3455", "6.6910", "10.036"};
  std::string expected;
  for (const char* y : Y)
    for (const char* x : X)
      expected +=
          std::string("1\t") + x + "\t" + y + "\t8\t0\t10.0000\t100.000\t45.000\t0.0001\t0\t0\r\n";
  const std::string text = ReadBytes(dir.File("out.ctf"));
  const std::string header = "Euler3\tMAD\tBC\tBS\r\n";
  const std::size_t data = text.find(header);
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(text.substr(data + header.size()), expected);
}

TEST(CtfWriter, AMapWithoutPhasesOrBandContrastStillWritesEveryField) {
  TEBSDMap map = SmallMap(1, 1, 0.00001, 120000, false);
  TempDir dir;
  ASSERT_TRUE(map.SaveAs(dir.File("out.CTF"), 0));
  const std::string text = ReadBytes(dir.File("out.CTF"));
  EXPECT_THAT(text, HasSubstr("\r\nXStep\t1E-5\r\nYStep\t120000\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nPhases\t0\r\nPhase\tX\tY\t"));
  EXPECT_TRUE(
      text.ends_with("\r\n1\t0.0000\t0.0000\t8\t0\t30.000\t45.000\t60.000\t0.0001\t0\t0\r\n"));
}

TEST(CtfWriter, PostsProgressForEveryPixelWhoseHundredfoldDividesByN) {
  struct Case {
    int x, y;
    TWindowHandle handle;
    std::vector<int> positions;
  } cases[] = {{10, 10, 4, {}}, {3, 1, 4, {0}}, {10, 10, 0, {}}};
  for (int k = 0; k < 100; ++k) cases[0].positions.push_back(k);
  for (const Case& c : cases) {
    TEBSDMap map = SmallMap(c.x, c.y, 1, 1, true);
    TempDir dir;
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    ASSERT_TRUE(map.SaveAs(dir.File("out.ctf"), c.handle));
    EXPECT_EQ(rec.ProgressPositions(4), c.positions) << c.x << " x " << c.y;
    EXPECT_TRUE(c.handle != 0 || rec.Posts.empty());
    // Messages are processed right after each post, and only then.
    EXPECT_EQ(rec.PumpCount, c.positions.size());
  }
}

TEST(CtfWriter, AFailedWriteLeavesTheOldFileAndRaises) {
  TEBSDMap map = SmallMap(2, 2, 1, 1, true);
  TempDir dir;
  EXPECT_THROW(map.SaveAs(dir.File("no/such/folder/out.ctf"), 0), FileError);
  WriteBytes(dir.File("old.ctf"), "old");
  map.G.resize(3);  // shorter than the grid
  EXPECT_THROW(map.SaveAs(dir.File("old.ctf"), 0), Error);
  EXPECT_EQ(ReadBytes(dir.File("old.ctf")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(CtfWriter, AMapWithoutPositiveStepsOrWithPositionsBeyondADoubleIsRefused) {
  // An ANG file or a project may hold a step of 0 or below, or one so large
  // that the last rows lie beyond the largest double; a CTF file with either
  // could not be read back.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [x, y, says] :
       {std::tuple{0.0, 1.0, "found the steps 0 and 1"},
        std::tuple{1.0, -0.5, "found the steps 1 and -0.5"},
        std::tuple{nan, 1.0, "found the steps NAN and 1"},
        std::tuple{1.0, 6e307,
                   "below 1E308 for a CTF file, found the steps 1 and 6E307 over 2 x 3"},
        std::tuple{1.5e308, 1.0, "found the steps 1.5E308 and 1 over 2 x 3"}}) {
    TEBSDMap map = SmallMap(2, 3, x, y, true);
    TempDir dir;
    WriteBytes(dir.File("old.ctf"), "old");
    try {
      map.SaveCopy(dir.File("old.ctf"), {});
      ADD_FAILURE() << "wrote " << says;
    } catch (const FileError& e) {
      EXPECT_THAT(e.what(), HasSubstr("old.ctf"));
      EXPECT_THAT(e.what(), HasSubstr(says));
    }
    EXPECT_EQ(ReadBytes(dir.File("old.ctf")), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

TEST(CtfWriter, ATabInAPhaseNameDoesNotMoveTheLaueGroup) {
  // An ANG file's MaterialName may hold a tab; the CTF reader splits phase
  // lines on tabs, and would take the word after it for the Laue group.
  TEBSDMap map = SmallMap(2, 1, 1, 1, true);
  map.ListPhase.push_back(
      MakePhase("Titanium\talpha\r\n", 2.95f, 2.95f, 4.686f, 90, 90, 120, 9, 0));
  TempDir dir;
  map.SaveCopy(dir.File("out.ctf"), {});
  TEBSDMap again;
  TReadOptions options;
  again.Load(dir.File("out.ctf"), options);
  ASSERT_EQ(again.ListPhase.size(), 1u);
  EXPECT_EQ(again.ListPhase[0]->Name, "Titanium alpha");
  EXPECT_EQ(again.ListPhase[0]->LaueGroup, 9);
}

TEST(CtfWriter, AProjectWrittenAsCtfAgreesWithItsOwnCtfExport) {
  TEBSDMap map;
  ASSERT_TRUE(map.Read(test::BundledData("defdap-25x25.cpr"), 0, true, true));
  TempDir dir;
  ASSERT_TRUE(map.SaveAs(dir.File("ours.ctf"), 0));
  auto lines = [](const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!data) {
        data = line.rfind("Phase\tX\tY", 0) == 0;
        continue;
      }
      std::vector<std::string> fields;
      std::istringstream words(line);
      for (std::string w; std::getline(words, w, '\t');) fields.push_back(w);
      rows.push_back(fields);
    }
    return rows;
  };
  const auto ours = lines(ReadBytes(dir.File("ours.ctf")));
  const auto theirs = lines(ReadBytes(test::BundledData("defdap-25x25.ctf")));
  ASSERT_EQ(ours.size(), 625u);
  ASSERT_EQ(theirs.size(), 625u);
  double worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].size(), 11u);
    EXPECT_EQ(ours[i][0], theirs[i][0]) << "phase of pixel " << i;
    EXPECT_EQ(ours[i][1], theirs[i][1]) << "X of pixel " << i;
    EXPECT_EQ(ours[i][2], theirs[i][2]) << "Y of pixel " << i;
    EXPECT_EQ(ours[i][9], theirs[i][9]) << "BC of pixel " << i;
    TQuat a, b;
    EulerToQuat({std::stod(ours[i][5]), std::stod(ours[i][6]), std::stod(ours[i][7])}, a, true);
    EulerToQuat({std::stod(theirs[i][5]), std::stod(theirs[i][6]), std::stod(theirs[i][7])}, b,
                true);
    const double d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    worst = std::max(worst, 2 * std::acos(std::min(d, 1.0)) * 180 / M_PI);
  }
  EXPECT_LT(worst, 0.02);  // both round to five significant digits
}

TEST(MapCopy, AssignMakesADeepCopyWithFreshMarkers) {
  TEBSDMap source = SmallMap(3, 2, 0.5, 0.25, true);
  source.PrjID = 4;
  source.square = true;
  source.ncol_odd = 3;
  source.ncol_even = 2;
  source.directory = "/scans/";
  source.ListPhase.push_back(MakePhase("Nickel", 3.52f, 3.52f, 3.52f, 90, 90, 90, 11, 225));
  source.ListPhase.push_back(MakePhase("Ti", 2.95f, 2.95f, 4.68f, 90, 90, 120, 9, 194));
  for (std::size_t i = 0; i < source.MisL.size(); ++i) source.MisL[i] = 0.01 * i;
  for (std::size_t i = 0; i < source.MisT.size(); ++i) source.MisT[i] = 0.02 * i;
  source.PhaseID[4] = 2;

  TEBSDMap copy = SmallMap(1, 1, 9, 9, false);
  for (int k = 0; k < 3; ++k) copy.ListPhase.push_back(MakePhase("old", 1, 1, 1, 90, 90, 90, 1, 0));
  copy.BS.assign(1, 7);
  copy.assign(source);

  EXPECT_EQ(copy.PrjID, 4);
  EXPECT_TRUE(copy.square);
  EXPECT_EQ(copy.ncol_odd, 3);
  EXPECT_EQ(copy.ncol_even, 2);
  EXPECT_EQ(copy.XCells, 3);
  EXPECT_EQ(copy.YCells, 2);
  EXPECT_EQ(copy.stepX, 0.5);
  EXPECT_EQ(copy.stepY, 0.25);
  EXPECT_EQ(copy.directory, "/scans/");
  EXPECT_EQ(copy.filename, "/scans/map.cpr");
  EXPECT_EQ(copy.PhaseID, source.PhaseID);
  EXPECT_EQ(copy.G, source.G);
  EXPECT_EQ(copy.BC, source.BC);
  EXPECT_TRUE(copy.BS.empty());  // the source has no band slope
  ASSERT_EQ(copy.ListPhase.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NE(copy.ListPhase[k].get(), source.ListPhase[k].get());
    EXPECT_EQ(copy.ListPhase[k]->Name, source.ListPhase[k]->Name);
    EXPECT_EQ(copy.ListPhase[k]->gamma, source.ListPhase[k]->gamma);
    EXPECT_EQ(copy.ListPhase[k]->LaueGroup, source.ListPhase[k]->LaueGroup);
    EXPECT_EQ(copy.ListPhase[k]->Spacegroup, source.ListPhase[k]->Spacegroup);
    EXPECT_EQ(copy.ListPhase[k]->Sym, source.ListPhase[k]->Sym);
  }
  // Pixel links are copied; the entries past the pixels are markers again.
  ASSERT_EQ(copy.MisL.size(), 7u);
  ASSERT_EQ(copy.MisT.size(), 9u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(copy.MisL[i], source.MisL[i]);
    EXPECT_EQ(copy.MisT[i], source.MisT[i]);
  }
  EXPECT_EQ(copy.MisL[6], -1.0);
  for (std::size_t i = 6; i < 9; ++i) EXPECT_EQ(copy.MisT[i], -1.0);

  copy.ListPhase[0]->Name = "changed";
  EXPECT_EQ(source.ListPhase[0]->Name, "Nickel");
}

TEST(MapCopy, AssignOfItselfOrOfAnEmptyMapIsSafe) {
  TEBSDMap map = SmallMap(2, 1, 1, 1, true);
  map.ListPhase.push_back(MakePhase("Nickel", 3.52f, 3.52f, 3.52f, 90, 90, 90, 11, 225));
  map.assign(map);
  ASSERT_EQ(map.ListPhase.size(), 1u);
  EXPECT_EQ(map.ListPhase[0]->Name, "Nickel");
  EXPECT_EQ(map.BC.size(), 2u);

  TEBSDMap empty;
  map.assign(empty);
  EXPECT_TRUE(map.ListPhase.empty());
  EXPECT_TRUE(map.MisL.empty());
  EXPECT_EQ(map.XCells, 0);
}

}  // namespace
}  // namespace tavrix
