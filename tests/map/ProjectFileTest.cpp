// Reading and saving Channel 5 projects through TEBSDMap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "map/Channel5Lib.h"
#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/map/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::ReadBytes;
using test::RecordBytes;
using test::Replaced;
using test::SampleRecords;
using test::SmallCpr;
using test::TempDir;
using test::WriteBytes;
using test::WriteProjectFiles;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests expect each open or save failure to show this first line, then a newline, then the
// detail.
constexpr const char* kOpenFailed = "An error occur when opening the Channel 5 project!";
constexpr const char* kSaveFailed = "An error occur when saving the Channel 5 project!";

// The raw bits let comparisons tell apart values that compare equal as floats.
std::uint32_t Bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Misorientation-free comparison of two orientations: the angle of Q1^-1 Q2
// without symmetry, radians.
double RotationBetween(const TQuat& Q1, const TQuat& Q2) {
  // For unit quaternions, |dot| is cos(theta / 2). fabs treats q and -q as the same rotation. The
  // clamp stops rounding above 1 from making acos return NaN. For example, d = 1 gives 0.
  const double d = std::fabs(Q1[0] * Q2[0] + Q1[1] * Q2[1] + Q1[2] * Q2[2] + Q1[3] * Q2[3]);
  return 2 * std::acos(std::min(d, 1.0));
}

TEST(ProjectRead, ReadsTheSampleProjectIntoTheMap) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  const std::string path = test::BundledData("defdap-25x25.cpr");
  ASSERT_TRUE(map.Read(path, 0, true, true)) << ::testing::PrintToString(rec.Messages);
  EXPECT_TRUE(rec.Messages.empty());
  EXPECT_GT(map.PrjID, 0);
  EXPECT_EQ(map.XCells, 25);
  EXPECT_EQ(map.YCells, 25);
  EXPECT_EQ(map.stepX, 0.12);
  EXPECT_EQ(map.stepY, 0.12);
  // The directory keeps its trailing separator.
  EXPECT_EQ(map.directory, path.substr(0, path.rfind('/') + 1));
  EXPECT_EQ(map.filename, path);
  EXPECT_FALSE(map.square);  // a project leaves the grid kind alone
  ASSERT_EQ(map.ListPhase.size(), 1u);
  EXPECT_EQ(map.ListPhase[0]->Name, "Ni-superalloy");
  EXPECT_EQ(map.ListPhase[0]->LaueGroup, 11);
  EXPECT_EQ(map.ListPhase[0]->Spacegroup, 225);
  EXPECT_EQ(map.ListPhase[0]->a, 3.57f);
  EXPECT_EQ(map.PhaseID.size(), 625u);
  // MisL has N + 1 entries and MisT has N + X: 625 + 1 and 625 + 25.
  EXPECT_EQ(map.MisL.size(), 626u);
  EXPECT_EQ(map.MisT.size(), 650u);
  ASSERT_EQ(map.BC.size(), 625u);
  ASSERT_EQ(map.BS.size(), 625u);
  EXPECT_EQ(map.BC[0], 59);
  EXPECT_EQ(map.BS[0], 45);
  EXPECT_EQ(map.BC[1], 71);
}

TEST(ProjectRead, BandContrastAndSlopeOnlyWhenAskedFor) {
  for (bool bc : {false, true})
    for (bool bs : {false, true}) {
      TEBSDMap map;
      ASSERT_TRUE(map.Read(test::BundledData("defdap-25x25.cpr"), 0, bc, bs));
      // BC and BS are filled only when their flag is set, and are left empty otherwise.
      EXPECT_EQ(map.BC.size(), bc ? 625u : 0u);
      EXPECT_EQ(map.BS.size(), bs ? 625u : 0u);
    }
}

// The columns of one .ctf data line that the comparison needs.
struct TCtfPixel {
  int Phase;
  double Euler[3];  // degrees
  int BC, BS;
};

// A small reader of the data lines of a Channel Text File, for comparisons
// only: the header is skipped up to the column line.
std::vector<TCtfPixel> ReadCtfPixels(const std::string& Path) {
  std::vector<TCtfPixel> out;
  std::istringstream in(ReadBytes(Path));
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    // The trailing CR is stripped so that CRLF files parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!data) {
      // rfind at position 0 is a starts-with test. Every line up to and including the column line
      // is skipped.
      data = line.rfind("Phase\tX\tY", 0) == 0;
      continue;
    }
    std::istringstream words(line);
    double x, y, mad;
    int bands, error;
    TCtfPixel p;
    // All 11 columns are read in order, even though only phase, angles, BC and BS are kept.
    words >> p.Phase >> x >> y >> bands >> error >> p.Euler[0] >> p.Euler[1] >> p.Euler[2] >> mad >>
        p.BC >> p.BS;
    // A line that fails to parse is reported but still appended, so the size check in the caller
    // still counts it.
    EXPECT_FALSE(words.fail()) << Path << ": " << line;
    out.push_back(p);
  }
  return out;
}

TEST(ProjectRead, AgreesWithTheTwinCtfExportOfTheSameMap) {
  TEBSDMap map;
  ASSERT_TRUE(map.Read(test::BundledData("defdap-25x25.cpr"), 0, true, true));
  const std::vector<TCtfPixel> ctf = ReadCtfPixels(test::BundledData("defdap-25x25.ctf"));
  ASSERT_EQ(ctf.size(), 625u);
  double worst = 0;
  for (std::size_t i = 0; i < ctf.size(); ++i) {
    ASSERT_EQ(map.PhaseID[i], ctf[i].Phase) << "pixel " << i;
    ASSERT_EQ(map.BC[i], ctf[i].BC) << "pixel " << i;
    ASSERT_EQ(map.BS[i], ctf[i].BS) << "pixel " << i;
    TQuat q;
    // The ctf angles are in degrees, hence true here, where the radian values elsewhere use false.
    EulerToQuat({ctf[i].Euler[0], ctf[i].Euler[1], ctf[i].Euler[2]}, q, true);
    worst = std::max(worst, RotationBetween(q, map.G[i]));
  }
  // The export keeps five significant digits: 0.005 degrees at worst per
  // angle, about 0.01 degrees of rotation.
  EXPECT_LT(worst * 180 / M_PI, 0.012);
}

// Every record of two projects: phase, Euler angles as stored, BC and BS.
void ExpectSameMeasurements(const std::string& A, const std::string& B) {
  // The projects are opened through the library directly, so the stored records are compared
  // rather than TEBSDMap's reading of them.
  const std::int32_t a = PrjOpen(A, 0), b = PrjOpen(B, 0);
  ASSERT_EQ(PrjGetXCells(a), PrjGetXCells(b));
  ASSERT_EQ(PrjGetYCells(a), PrjGetYCells(b));
  const std::int32_t n = PrjGetXCells(a) * PrjGetYCells(a);
  std::int32_t mismatches = 0;
  // Comparison stops after five mismatches to keep the failure output short.
  for (std::int32_t i = 0; i < n && mismatches < 5; ++i) {
    bool same = MeasGetPhaseID(a, i) == MeasGetPhaseID(b, i) &&
                MeasGetBandContrast(a, i) == MeasGetBandContrast(b, i) &&
                MeasGetBandSlope(a, i) == MeasGetBandSlope(b, i);
    // Angles count only for indexed pixels, because reading ignores the angles stored for phase 0.
    if (MeasGetPhaseID(a, i) != 0)
      same = same &&
             Bits(static_cast<float>(MeasGetEuler1(a, i))) ==
                 Bits(static_cast<float>(MeasGetEuler1(b, i))) &&
             Bits(static_cast<float>(MeasGetEuler2(a, i))) ==
                 Bits(static_cast<float>(MeasGetEuler2(b, i))) &&
             Bits(static_cast<float>(MeasGetEuler3(a, i))) ==
                 Bits(static_cast<float>(MeasGetEuler3(b, i)));
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << A << " and " << B << " differ in record " << i << ": " << MeasGetEuler1(a, i)
                    << " " << MeasGetEuler2(a, i) << " " << MeasGetEuler3(a, i) << " vs "
                    << MeasGetEuler1(b, i) << " " << MeasGetEuler2(b, i) << " "
                    << MeasGetEuler3(b, i);
    }
  }
  PrjClose(a);
  PrjClose(b);
}

struct TRealProject {
  // Chooses between BundledData and SharedData for the path.
  bool Bundled;  // in the project's data/ folder, else in the shared one
  const char* Name;
  int XCells, YCells;
  std::size_t Phases;
  // Gives each case a readable name in the test output.
  friend void PrintTo(const TRealProject& p, std::ostream* os) {
    *os << (p.Bundled ? "data/" : "shared/") << p.Name;
  }
};

class RealProject : public ::testing::TestWithParam<TRealProject> {};

TEST_P(RealProject, Loads) {
  const TRealProject& c = GetParam();
  const std::string path = c.Bundled ? test::BundledData(c.Name) : test::SharedData(c.Name);
  // An empty path means the shared file is absent, so the case is skipped rather than failed.
  if (path.empty()) GTEST_SKIP() << "shared data file " << c.Name << " is not available here";
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, true, true)) << ::testing::PrintToString(rec.Messages);
  EXPECT_TRUE(rec.Prompts.empty());  // every phase names its Laue group
  EXPECT_EQ(map.XCells, c.XCells);
  EXPECT_EQ(map.YCells, c.YCells);
  EXPECT_EQ(map.ListPhase.size(), c.Phases);
  std::size_t unindexed = 0;
  for (std::size_t i = 0; i < map.PhaseID.size(); ++i)
    if (map.PhaseID[i] == 0) {
      ++unindexed;
      // Unindexed pixels must hold the identity quaternion.
      EXPECT_EQ(map.G[i], (TQuat{1, 0, 0, 0})) << "pixel " << i;
    }
  if (c.Phases == 2) {
    // About 16 % of the two-phase scan is not indexed.
    EXPECT_GT(unindexed, map.PhaseID.size() / 10);
    EXPECT_EQ(map.ListPhase[0]->LaueGroup, 9);
    EXPECT_EQ(map.ListPhase[1]->Name, "Titanium cubic");
  }
}

// Saved and read again, the map keeps phases, band contrast and slope, and
// the stored angles to the bit.
TEST_P(RealProject, SurvivesReadSaveReadBitForBit) {
  const TRealProject& c = GetParam();
  const std::string path = c.Bundled ? test::BundledData(c.Name) : test::SharedData(c.Name);
  if (path.empty()) GTEST_SKIP() << "shared data file " << c.Name << " is not available here";
  TempDir dir;
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, true, true));
  const std::string copy = dir.File("copy.cpr");
  ASSERT_TRUE(map.SaveAs(copy, 0));
  // The saved records are compared raw against the source before the copy is read back into a map.
  ExpectSameMeasurements(path, copy);

  TEBSDMap back;
  ASSERT_TRUE(back.Read(copy, 0, true, true));
  EXPECT_EQ(back.PhaseID, map.PhaseID);
  EXPECT_EQ(back.BC, map.BC);
  EXPECT_EQ(back.BS, map.BS);
  EXPECT_EQ(back.stepX, map.stepX);
  EXPECT_EQ(back.stepY, map.stepY);
  ASSERT_EQ(back.ListPhase.size(), map.ListPhase.size());
  for (std::size_t k = 0; k < map.ListPhase.size(); ++k) {
    EXPECT_EQ(back.ListPhase[k]->Name, map.ListPhase[k]->Name);
    EXPECT_EQ(back.ListPhase[k]->LaueGroup, map.ListPhase[k]->LaueGroup);
    // Cell lengths are compared by their bits.
    EXPECT_EQ(Bits(back.ListPhase[k]->c), Bits(map.ListPhase[k]->c));
  }
  double worst = 0;
  for (std::size_t i = 0; i < map.G.size(); ++i)
    worst = std::max(worst, RotationBetween(back.G[i], map.G[i]));
  EXPECT_LT(worst, 1e-6);  // 4-byte floats of radians
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, RealProject,
    ::testing::Values(TRealProject{true, "defdap-25x25.cpr", 25, 25, 1},
                      TRealProject{false, "defdap-25x25.cpr", 25, 25, 1},
                      TRealProject{false, "defdap-359x243.cpr", 359, 243, 1},
                      TRealProject{false, "ti-2phase-380x380.cpr", 380, 380, 2}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character is
      // removed. For example, Shared with defdap-359x243.cpr becomes Shareddefdap359x243cpr.
      std::string name = std::string(info.param.Bundled ? "Bundled" : "Shared") + info.param.Name;
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return name;
    });

TEST(ProjectRead, PostsReaderProgressByTheLoadingRule) {
  struct Case {
    int x, y;
    std::vector<int> positions;  // the reader's part, below 50
  } cases[] = {{10, 10, {}}, {3, 1, {0}}, {53, 1, {0}}};
  for (int k = 0; k < 50; ++k) cases[0].positions.push_back(k);
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path =
        WriteProjectFiles(dir, "m", SmallCpr(c.x, c.y), RecordBytes(SampleRecords(c.x * c.y)));
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    TEBSDMap map;
    ASSERT_TRUE(map.Read(path, 7, false, false));
    std::vector<int> reader;
    for (int pos : rec.ProgressPositions(7))
      if (pos < 50) reader.push_back(pos);
    EXPECT_EQ(reader, c.positions) << c.x << " x " << c.y;
    // At least one pump per pixel, with further pumps allowed from the pass.
    EXPECT_GE(rec.PumpCount, static_cast<std::uint64_t>(c.x * c.y));
  }
}

TEST(ProjectRead, PixelsOfPhaseZeroGetTheIdentityWhateverTheirStoredAngles) {
  auto records = SampleRecords(4);
  records[0].Phase = 0;
  records[0].Euler1 = 1.0f;  // ignored: not indexed
  records[1].Phase = 2;
  records[1].Euler1 = 0.0f;
  records[1].Euler2 = 0.5f;
  records[1].Euler3 = 0.0f;
  TempDir dir;
  const std::string path = WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(records));
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, false, false));
  EXPECT_EQ(map.PhaseID[0], 0);
  EXPECT_EQ(map.G[0], (TQuat{1, 0, 0, 0}));
  EXPECT_EQ(map.PhaseID[1], 2);
  TQuat expected;
  // The stored 0.5f widened to double is what the reader converts, so the expected value matches
  // exactly.
  EulerToQuat({0.0, static_cast<double>(0.5f), 0.0}, expected, false);
  EXPECT_EQ(map.G[1], expected);
  ASSERT_EQ(map.ListPhase.size(), 2u);
  // The second phase of SmallCpr must be read as Ti-Hex with Laue group 9.
  EXPECT_EQ(map.ListPhase[1]->Name, "Ti-Hex");
  EXPECT_EQ(map.ListPhase[1]->LaueGroup, 9);
}

TEST(ProjectRead, ABrokenProjectShowsTheFixedMessageWithTheDetailBelow) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string cpr, crc;  // empty crc: none written
    const char* detail;
  } cases[] = {
      {"missing .crc", SmallCpr(2, 2), "", "data file is missing"},
      {"wrong size", SmallCpr(2, 2), RecordBytes(SampleRecords(3)), "found 75"},
      {"missing key", Replaced(SmallCpr(2, 2), "yCells=2\r\n", ""), RecordBytes(SampleRecords(4)),
       "[Job] yCells"},
      {"unknown field", Replaced(SmallCpr(2, 2), "Field4=6", "Field4=99"),
       RecordBytes(SampleRecords(4)), "[Fields] Field4"},
  };
  for (const Case& c : cases) {
    // The folder is shared across cases, so an earlier .crc is removed first. Removing a missing
    // file is not an error.
    std::filesystem::remove(dir.File("m.crc"));
    if (!c.crc.empty()) WriteBytes(dir.File("m.crc"), c.crc);
    WriteBytes(dir.File("m.cpr"), c.cpr);
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    TEBSDMap map;
    EXPECT_FALSE(map.Read(dir.File("m.cpr"), 3, true, true)) << c.what;
    ASSERT_EQ(rec.Messages.size(), 1u) << c.what;
    EXPECT_THAT(rec.Messages[0], StartsWith(std::string(kOpenFailed) + "\n")) << c.what;
    EXPECT_THAT(rec.Messages[0], HasSubstr(c.detail)) << c.what;
    // After a failure the map is left closed and empty.
    EXPECT_EQ(map.PrjID, 0) << c.what;
    EXPECT_TRUE(map.PhaseID.empty()) << c.what;
  }
}

TEST(ProjectRead, AProjectOfAnotherModeFailsQuietlyWithoutPixels) {
  TempDir dir;
  // A project of Interactive mode with points instead of a grid.
  WriteBytes(dir.File("points.cpr"),
             "[General]\r\nJobMode=Interactive\r\n[Job]\r\nNoOfPoints=4\r\n");
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  EXPECT_FALSE(map.Read(dir.File("points.cpr"), 3, true, true));
  EXPECT_TRUE(rec.Messages.empty());
  EXPECT_TRUE(rec.Posts.empty());
  EXPECT_TRUE(map.PhaseID.empty());
  EXPECT_EQ(map.PrjID, 0);  // the project was closed
}

TEST(ProjectRead, APixelOfAnUnknownPhaseIsAnErrorNamingTheRecord) {
  auto records = SampleRecords(6);
  records[4].Phase = 7;
  TempDir dir;
  const std::string path = WriteProjectFiles(dir, "m", SmallCpr(3, 2), RecordBytes(records));
  TEBSDMap map;
  try {
    map.Read(path, 0, true, true);
    FAIL() << "read a phase the project does not have";
  } catch (const FileError& e) {
    // The error names the .crc file. Record 4 of a 3-wide map lies at x = 4 % 3 = 1, y = 4 / 3 =
    // 1.
    EXPECT_THAT(e.what(), HasSubstr("m.crc"));
    EXPECT_THAT(e.what(), HasSubstr("record 4 (x 1, y 1)"));
  }
}

// A project large enough to be decoded in blocks on several threads gives
// the bits and the reports of one thread, and the first bad record is the
// one named, whichever thread meets it.
TEST(ProjectRead, AnyNumberOfThreadsGivesTheMapAndTheFirstErrorOfOne) {
  // 75000 records, enough to be split into blocks.
  const int X = 300, Y = 250;
  TempDir dir;
  auto records = SampleRecords(X * Y);
  const std::string good = WriteProjectFiles(dir, "good", SmallCpr(X, Y), RecordBytes(records));
  records[70000].Phase = 9;
  // Record 40001 comes before 70000, so it is the one reported whatever the thread count. It lies
  // at x = 40001 % 300 = 101, y = 40001 / 300 = 133.
  records[40001].Phase = 7;
  const std::string bad = WriteProjectFiles(dir, "bad", SmallCpr(X, Y), RecordBytes(records));
  std::optional<TEBSDMap> first;
  std::vector<int> firstPositions;
  std::uint64_t firstPumps = 0;
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Sets the thread count for this iteration.
    test::ScopedThreads scoped(threads);
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    TEBSDMap map;
    ASSERT_TRUE(map.Read(good, 7, true, true));
    if (!first) {
      // The first run is kept as the reference for the two later ones.
      first.emplace(std::move(map));
      firstPositions = rec.ProgressPositions(7);
      firstPumps = rec.PumpCount;
      // 50 positions from the reader and 50 from the pass. The pass reports each multiple of 1500
      // pixels, since 75000 / 50 = 1500.
      EXPECT_EQ(firstPositions.size(), 100u);
    } else {
      EXPECT_EQ(map.PhaseID, first->PhaseID);
      // Raw bytes are compared, so a different thread count must give the same bits. 8 is the size
      // of a double.
      EXPECT_EQ(std::memcmp(map.G.data(), first->G.data(), map.G.size() * sizeof(TQuat)), 0);
      EXPECT_EQ(std::memcmp(map.MisL.data(), first->MisL.data(), map.MisL.size() * 8), 0);
      EXPECT_EQ(std::memcmp(map.MisT.data(), first->MisT.data(), map.MisT.size() * 8), 0);
      EXPECT_EQ(map.BC, first->BC);
      EXPECT_EQ(map.BS, first->BS);
      EXPECT_EQ(rec.ProgressPositions(7), firstPositions);
      EXPECT_EQ(rec.PumpCount, firstPumps);
    }
    TEBSDMap broken;
    try {
      broken.Read(bad, 0, true, true);
      ADD_FAILURE() << "read records of phases the project does not have";
    } catch (const FileError& e) {
      EXPECT_THAT(e.what(), HasSubstr("record 40001 (x 101, y 133)"));
    }
  }
}

TEST(ProjectRead, AnAngleThatIsNoNumberIsAnErrorNamingTheRecord) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    float test::TRecord::*angle;
    float value;
    const char* says;
  } cases[] = {{&test::TRecord::Euler1, kNaN, "Euler angle 1, found nan"},
               {&test::TRecord::Euler2, kInf, "Euler angle 2, found inf"},
               {&test::TRecord::Euler3, -kInf, "Euler angle 3, found -inf"}};
  for (const auto& c : cases) {
    auto records = SampleRecords(6);
    // The pointer to member selects which angle each case corrupts.
    records[4].*c.angle = c.value;
    records[3].*c.angle = kNaN;  // no phase: its angles are not read
    TempDir dir;
    const std::string path = WriteProjectFiles(dir, "m", SmallCpr(3, 2), RecordBytes(records));
    TEBSDMap map;
    try {
      map.Read(path, 0, true, true);
      ADD_FAILURE() << "read " << c.says;
    } catch (const FileError& e) {
      EXPECT_THAT(e.what(), HasSubstr("m.crc"));
      EXPECT_THAT(e.what(), HasSubstr("record 4 (x 1, y 1)"));
      EXPECT_THAT(e.what(), HasSubstr(c.says));
    }
  }
}

TEST(ProjectRead, ThePhaseWithNoLaueGroupIsAskedFor) {
  TempDir dir;
  // Removing both lines leaves Ti-Hex with no Laue group, so the reader asks for one.
  const std::string cpr =
      Replaced(SmallCpr(2, 2), "LaueGroup=9\r\nSpaceGroup=194\r\n", "");  // Ti-Hex: neither
  const std::string path = WriteProjectFiles(dir, "m", cpr, RecordBytes(SampleRecords(4)));
  RecordingPlatform rec;
  // The queued answer is returned to the prompt.
  rec.InputAnswers.push_back("9");
  ScopedPlatform scope(rec);
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, false, false));
  ASSERT_EQ(rec.Prompts.size(), 1u);
  EXPECT_EQ(rec.Prompts[0].Caption, "LaueGroup Needed");
  EXPECT_THAT(rec.Prompts[0].Text, HasSubstr("Ti-Hex"));
  EXPECT_EQ(map.ListPhase[1]->LaueGroup, 9);
}

TEST(ProjectRead, TheDirectoryEndsAtTheLastSeparatorOfEitherKind) {
  TempDir dir;
  // Backslashes are ordinary name characters here, so a Windows-style path can
  // stand inside the temporary folder.
  const std::string name = "D:\\scans\\sample";
  const std::string path =
      WriteProjectFiles(dir, name, SmallCpr(2, 2), RecordBytes(SampleRecords(4)));
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, false, false));
  EXPECT_EQ(map.directory, dir.path().string() + "/D:\\scans\\");
}

// ---------------------------------------------------------------- saving

TEST(ProjectSave, AMapNotReadFromAProjectCannotBeSavedAsOne) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  map.filename = "/data/scan.ang";
  EXPECT_FALSE(map.SaveAs("/tmp/out.cpr", 0));
  // Only a map whose filename is a project can be saved as one.
  EXPECT_THAT(rec.Messages, ElementsAre("Impossible to convert a ang file in a CPR"));
}

TEST(ProjectSave, ASourceProjectThatCannotBeOpenedIsReported) {
  TempDir dir;
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  map.filename = dir.File("gone.CPR");
  // The upper-case extension is still treated as a project, and the failure comes from opening the
  // missing file.
  EXPECT_FALSE(map.SaveAs(dir.File("out.cpr"), 0));
  ASSERT_EQ(rec.Messages.size(), 1u);
  EXPECT_THAT(rec.Messages[0], StartsWith(std::string(kSaveFailed) + "\n"));
  EXPECT_THAT(rec.Messages[0], HasSubstr("gone.CPR"));
  // Nothing is written when the source cannot be opened.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.cpr")));
}

TEST(ProjectSave, WritesTheMapsPixelsAndAddedPhasesAndPostsProgress) {
  struct Case {
    int x, y;
    std::vector<int> positions;
  } cases[] = {{10, 10, {}}, {3, 1, {0}}};
  for (int k = 0; k < 100; ++k) cases[0].positions.push_back(k);
  for (const Case& c : cases) {
    TempDir dir;
    const int n = c.x * c.y;
    const std::string path =
        WriteProjectFiles(dir, "m", SmallCpr(c.x, c.y), RecordBytes(SampleRecords(n)));
    TEBSDMap map;
    ASSERT_TRUE(map.Read(path, 0, true, true));
    // A third phase, taken by the last pixel below.
    map.AddPhase("Zr", "", 3.232f, 3.232f, 5.147f, 90, 90, 120, 9, 194);
    map.PhaseID[n - 1] = 3;
    EulerToQuat({0.25, 0.5, 0.75}, map.G[n - 1], false);
    map.BC[n - 1] = 250;
    map.BS[0] = 1;

    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    // This relies on PrjOpen handing out the same handle number next time, so using it afterwards
    // shows whether the writer closed it.
    const std::int32_t next = PrjOpen(path, 0);  // the handle the writer will get
    PrjClose(next);
    ASSERT_TRUE(map.SaveAs(dir.File("out.cpr"), 5));
    EXPECT_EQ(rec.ProgressPositions(5), c.positions);
    EXPECT_TRUE(rec.Messages.empty());
    EXPECT_THROW(PrjGetXCells(next), Error);  // the writer closed its handle
    EXPECT_EQ(ReadBytes(dir.File("m.crc")), RecordBytes(SampleRecords(n)));  // source untouched

    const std::int32_t out = PrjOpen(dir.File("out.cpr"), 0);
    // The added phase is written into the new project's phase list.
    EXPECT_EQ(PhaseGetCount(out), 3);
    EXPECT_EQ(MeasGetPhaseID(out, n - 1), 3);
    EXPECT_EQ(static_cast<float>(MeasGetEuler2(out, n - 1)), 0.5f);
    EXPECT_EQ(MeasGetBandContrast(out, n - 1), 250);
    EXPECT_EQ(MeasGetBandSlope(out, 0), 1);
    TCrySet cry;
    PhaseGetCrySet(cry, out, 3);
    EXPECT_EQ(std::string(cry.StructureName), "Zr");
    EXPECT_EQ(cry.cCell, 5.147f);
    EXPECT_EQ(cry.LaueGroup, 9);
    PrjClose(out);
  }
}

TEST(ProjectSave, AnUnchangedMapKeepsEveryStoredByte) {
  // Angles that QuatToEuler would not give back to the bit: 0, 2 pi, a
  // negative angle, one above 2 pi, and Phi = 0 where only phi1 + phi2 counts.
  auto records = SampleRecords(6);
  const float angles[6][3] = {{0.0f, 0.57f, 0.21f}, {6.2831855f, 0.5f, 0.2f}, {-0.5f, 0.3f, 0.1f},
                              {7.0f, 0.4f, 6.5f},   {1.0f, 0.0f, 2.0f},       {0.3f, 0.2f, 0.1f}};
  for (int i = 0; i < 6; ++i) {
    records[i].Phase = 1;
    records[i].Euler1 = angles[i][0];
    records[i].Euler2 = angles[i][1];
    records[i].Euler3 = angles[i][2];
  }
  TempDir dir;
  const std::string path = WriteProjectFiles(dir, "m", SmallCpr(3, 2), RecordBytes(records));
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, true, true));
  ASSERT_TRUE(map.SaveAs(dir.File("same.cpr"), 0));
  // The stored bytes come back unchanged because the angles of unchanged pixels are not rebuilt
  // from G.
  EXPECT_EQ(ReadBytes(dir.File("same.crc")), RecordBytes(records));

  // A pixel turned to a new orientation is written from G.
  EulerToQuat({0.0, 0.57, 0.21}, map.G[5], false);
  ASSERT_TRUE(map.SaveAs(dir.File("turned.cpr"), 0));
  const std::string turned = ReadBytes(dir.File("turned.crc"));
  // 125 bytes are the first five 25-byte records, so only record 5 is rewritten.
  EXPECT_EQ(turned.substr(0, 125), RecordBytes(records).substr(0, 125));
  const std::int32_t h = PrjOpen(dir.File("turned.cpr"), 0);
  TQuat back;
  EulerToQuat({MeasGetEuler1(h, 5), MeasGetEuler2(h, 5), MeasGetEuler3(h, 5)}, back, false);
  EXPECT_LT(RotationBetween(back, map.G[5]), 1e-6);
  // Phi is checked on its own, since phi1 and phi2 can shift while the rotation stays the same.
  EXPECT_NEAR(MeasGetEuler2(h, 5), 0.57, 1e-6);
  PrjClose(h);
}

TEST(ProjectSave, AFailedSaveLeavesExistingFilesByteIdentical) {
  TempDir dir;
  const std::string path =
      WriteProjectFiles(dir, "m", SmallCpr(2, 2), RecordBytes(SampleRecords(4)));
  TEBSDMap map;
  ASSERT_TRUE(map.Read(path, 0, true, true));
  WriteBytes(dir.File("out.cpr"), "old cpr");
  WriteBytes(dir.File("out.crc"), "old crc");
  map.PhaseID[3] = 9;  // a phase the project does not have: fails on the last pixel
  // The save throws on the last pixel, after the earlier records have been processed.
  EXPECT_THROW(map.SaveAs(dir.File("out.cpr"), 0), FileError);
  EXPECT_EQ(ReadBytes(dir.File("out.cpr")), "old cpr");
  EXPECT_EQ(ReadBytes(dir.File("out.crc")), "old crc");
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  // The four files are m.cpr, m.crc, out.cpr and out.crc, so the failed save leaves no extra file
  // in the folder.
  EXPECT_EQ(files, 4u);
}

}  // namespace
}  // namespace tavrix
