// The per-grain table and its CSV file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/GrainShell.h"
#include "pictures/GrainTable.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/RecordingPlatform.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

constexpr double Deg = 3.141592653589793 / 180;

// Rotation by Angle degrees about the axis (ax, ay, az).
TQuat AxisAngle(double ax, double ay, double az, double Angle) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  const double s = std::sin(Angle * Deg / 2);
  return {std::cos(Angle * Deg / 2), s * ax / n, s * ay / n, s * az / n};
}

TQuat Times(const TQuat& a, const TQuat& b) {
  TQuat r;
  QuatMultiply(a, b, r);
  return r;
}

// A map whose pixels all belong to phase 1, with the grain numbers and
// orientations given per pixel.
TEBSDMap MapOf(std::int32_t X, std::int32_t Y, std::int32_t LaueGroup) {
  TEBSDMap Map;
  Map.XCells = X;
  Map.YCells = Y;
  Map.stepX = Map.stepY = 1;
  Map.SetLengths(false, false);
  Map.ListPhase.push_back(std::make_unique<TPhase>());
  Map.ListPhase[0]->LaueGroup = LaueGroup;
  BuildSymQuat(Map.ListPhase[0]->Sym, LaueGroup);
  for (auto& p : Map.PhaseID) p = 1;
  for (auto& q : Map.G) q = {1, 0, 0, 0};
  return Map;
}

// 5 x 4 pixels of 2 x 3 micrometres; grain 3 inside grain 2, one pixel
// without a phase:
//   1 1 2 2 2
//   1 . 3 2 2
//   2 2 3 2 2
//   2 2 2 2 2
struct TFixture {
  TEBSDMap Map;
  TGrainID GrainID = {1, 1, 2, 2, 2, 1, 0, 3, 2, 2, 2, 2, 3, 2, 2, 2, 2, 2, 2, 2};
  TFixture() {
    Map.XCells = 5;
    Map.YCells = 4;
    Map.stepX = 2;
    Map.stepY = 3;
    Map.SetLengths(false, false);
    Map.ListPhase.push_back(std::make_unique<TPhase>("Nickel", 3.52f, 3.52f, 3.52f, 90, 90, 90));
    Map.ListPhase.push_back(
        std::make_unique<TPhase>("Alpha, hcp", 2.95f, 2.95f, 4.68f, 90, 90, 120));
    for (std::size_t i = 0; i < 20; ++i) {
      Map.PhaseID[i] = GrainID[i] == 2 ? 2 : (GrainID[i] == 0 ? 0 : 1);
      Map.G[i] = {1, 0, 0, 0};
    }
    // Grain 3: 10 degrees about z, and 104 degrees, a cubic equivalent of 14.
    Map.G[7] = AxisAngle(0, 0, 1, 10);
    Map.G[12] = AxisAngle(0, 0, 1, 104);
  }
};

TEST(GrainTable, SizesPositionsNeighboursAndBorderOfHandMadeGrains) {
  const TFixture f;
  const std::vector<TGrainRow> Rows = GrainTable(f.Map, f.GrainID);
  ASSERT_EQ(Rows.size(), 3u);
  struct Expect {
    std::int32_t Grain, Phase;
    std::int64_t Pixels;
    double Area, X, Y;
    std::int32_t Neighbours;
    bool OnEdge;
  } Want[] = {
      {1, 1, 3, 18, 2.0 / 3, 1, 1, true},
      {2, 2, 14, 84, 34.0 / 14 * 2, 25.0 / 14 * 3, 2, true},
      {3, 1, 2, 12, 4, 4.5, 1, false},
  };
  for (std::size_t k = 0; k < 3; ++k) {
    const TGrainRow& r = Rows[k];
    const Expect& w = Want[k];
    EXPECT_EQ(r.Grain, w.Grain);
    EXPECT_EQ(r.Phase, w.Phase) << w.Grain;
    EXPECT_EQ(r.Pixels, w.Pixels) << w.Grain;
    EXPECT_DOUBLE_EQ(r.Area, w.Area) << w.Grain;
    EXPECT_DOUBLE_EQ(r.CentroidX, w.X) << w.Grain;
    EXPECT_DOUBLE_EQ(r.CentroidY, w.Y) << w.Grain;
    EXPECT_EQ(r.Neighbours, w.Neighbours) << w.Grain;
    EXPECT_EQ(r.OnEdge, w.OnEdge) << w.Grain;
  }
  // Grain 3's mean is 12 degrees about z (or a cubic equivalent), 2 degrees
  // from each pixel, and as a quaternion beside its first pixel.
  EXPECT_LT(MisorientationAngle(Rows[2].Mean, AxisAngle(0, 0, 1, 12), 11), 1e-6);
  EXPECT_NEAR(Rows[2].Gos / Deg, 2, 1e-9);
  const TQuat& m = Rows[2].Mean;
  const TQuat& p = f.Map.G[7];
  EXPECT_GT(std::fabs(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3] * p[3]), std::cos(1.01 * Deg));
}

TEST(GrainTable, CsvHasAHeaderAndOneLinePerGrain) {
  const TFixture f;
  const std::string Csv = GrainTableCsv(f.Map, GrainTable(f.Map, f.GrainID));
  std::vector<std::string> Lines;
  std::size_t From = 0;
  while (From < Csv.size()) {
    const std::size_t End = Csv.find("\r\n", From);
    ASSERT_NE(End, std::string::npos) << "every line ends in CR LF";
    Lines.push_back(Csv.substr(From, End - From));
    From = End + 2;
  }
  ASSERT_EQ(Lines.size(), 4u);
  EXPECT_EQ(
      Lines[0],
      "grain,phase,pixels,area,ecd,centroid_x,centroid_y,phi1,Phi,phi2,gos,neighbours,on_edge");
  // sqrt(3 * 4 * 4 / pi) and sqrt(14 * 4 * 4 / pi) in the grain statistics
  // file's form; a phase name with a comma is quoted.
  EXPECT_EQ(Lines[1], "1,Nickel,3,18,3.90882009522336,0.666666666666667,1,0,0,0,0,1,1");
  EXPECT_EQ(Lines[2],
            "2,\"Alpha, hcp\",14,84,8.4440164912895,4.85714285714286,5.35714285714286,0,0,0,0,2,1");
  // Grain 3: Euler angles of 12 degrees about z in the degenerate form
  // (0, about 0, phi1 + phi2), the spread of 2 degrees.
  std::vector<std::string> Fields;
  std::stringstream Line(Lines[3]);
  for (std::string Field; std::getline(Line, Field, ',');) Fields.push_back(Field);
  ASSERT_EQ(Fields.size(), 13u);
  EXPECT_EQ(Fields[0], "3");
  EXPECT_EQ(Fields[1], "Nickel");
  EXPECT_NEAR(std::fmod(StrToFloat(Fields[7], '.') + StrToFloat(Fields[9], '.'), 90.0), 12, 1e-6);
  EXPECT_NEAR(StrToFloat(Fields[8], '.'), 0, 1e-5);  // arccos near 1
  EXPECT_NEAR(StrToFloat(Fields[10], '.'), 2, 1e-9);
  EXPECT_EQ(Fields[11], "1");
  EXPECT_EQ(Fields[12], "0");

  test::TempDir Dir;
  const std::string Path = Dir.File("grains.csv");
  test::WriteBytes(Path, "old");
  WriteGrainTableCsv(Path, f.Map, GrainTable(f.Map, f.GrainID));
  EXPECT_EQ(test::ReadBytes(Path), Csv);
  EXPECT_THROW(WriteGrainTableCsv(Dir.File("missing/grains.csv"), f.Map, {}), FileError);
}

// Two pixels of every Laue group: a base orientation turned 5 degrees one
// way, and turned 5 degrees the other way then replaced by a symmetric
// equivalent. The mean is the base (up to symmetry), 5 degrees from both,
// whichever pixel comes first.
TEST(GrainTable, AveragesSymmetricEquivalentsForEveryLaueGroup) {
  const TQuat Base = AxisAngle(0.3, -0.5, 0.8, 70);
  const TQuat Plus = Times(Base, AxisAngle(1, 2, 3, 5));
  const TQuat Minus = Times(Base, AxisAngle(1, 2, 3, -5));
  for (std::int32_t Group = 1; Group <= 11; ++Group) {
    TSymQuat Ops;
    BuildSymQuat(Ops, Group);
    for (const bool EquivalentFirst : {false, true}) {
      TEBSDMap Map = MapOf(2, 1, Group);
      const TQuat Other = Times(Minus, Ops.back());
      Map.G[0] = EquivalentFirst ? Other : Plus;
      Map.G[1] = EquivalentFirst ? Plus : Other;
      const std::vector<TGrainRow> Rows = GrainTable(Map, TGrainID{1, 1});
      ASSERT_EQ(Rows.size(), 1u);
      EXPECT_LT(MisorientationAngle(Rows[0].Mean, Base, Group), 1e-6) << Group;
      EXPECT_NEAR(Rows[0].Gos / Deg, 5, 1e-6) << Group;
      // As a quaternion the mean lies within 5 degrees of the first pixel.
      const TQuat& m = Rows[0].Mean;
      const TQuat& p = Map.G[0];
      EXPECT_GT(std::fabs(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3] * p[3]),
                std::cos(2.501 * Deg))
          << Group;
    }
  }
}

// A first pixel far from the rest: relative to it, the pixels at 44 and at
// 48 degrees about z would take equivalents 90 degrees apart (44 and -42);
// the second round, relative to the first mean, takes 44 and 48.
TEST(GrainTable, RefinesTheMeanWhenTheFirstPixelLiesOffTheGrain) {
  TEBSDMap Map = MapOf(16, 1, 11);
  std::vector<double> Angles = {0};
  for (int k = 0; k < 10; ++k) Angles.push_back(44);
  for (int k = 0; k < 5; ++k) Angles.push_back(48);
  double s = 0, c = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    Map.G[i] = AxisAngle(0, 0, 1, Angles[i]);
    s += std::sin(Angles[i] * Deg / 2);
    c += std::cos(Angles[i] * Deg / 2);
  }
  const double Mean = 2 * std::atan2(s, c) / Deg;  // about 42.5
  const std::vector<TGrainRow> Rows = GrainTable(Map, TGrainID(16, 1));
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_LT(MisorientationAngle(Rows[0].Mean, AxisAngle(0, 0, 1, Mean), 11), 1e-6);
  double Gos = 0;
  for (const double a : Angles) Gos += std::fabs(a - Mean);
  EXPECT_NEAR(Rows[0].Gos / Deg, Gos / 16, 1e-6);
}

// On a real map, detected by the shell: one row per grain of the grain
// statistics file, with the very diameter it writes.
TEST(GrainTable, EcdIsTheGrainStatisticsFilesDiameter) {
  RecordingPlatform Rec;
  ScopedPlatform Scope{Rec};
  test::TempDir Dir;
  const std::string Path = Dir.File("steel.ang");
  std::filesystem::copy_file(test::BundledData("steel-29x31.ang"), Path);
  struct : TShellView {
    void SetStatus(const std::string&) override {}
    void SetProgress(int) override {}
    bool BandContrastTicked() const override { return false; }
    void ShowPicture(const TPicture&) override {}
  } View;
  TGrainShell Shell;
  ASSERT_TRUE(Shell.Load(Path, 0));
  const std::int32_t Grains = Shell.DetectionRun("5", "5", '.', 0, View).value();
  ASSERT_GT(Grains, 10);
  const std::vector<TGrainRow> Rows = GrainTable(Shell.EBSDMap, Shell.GrainID);
  ASSERT_EQ(Rows.size(), static_cast<std::size_t>(Grains));

  std::stringstream Stat(test::ReadBytes(Shell.LastFiles().GrainStat));
  std::string Line;
  std::getline(Stat, Line);  // header
  std::int64_t Pixels = 0, Neighbours = 0;
  for (const TGrainRow& r : Rows) {
    ASSERT_TRUE(std::getline(Stat, Line));
    EXPECT_EQ(Line, FormatInt(r.Grain) + '\t' + FormatStatNumber(r.Ecd, '.') + '\r');
    EXPECT_EQ(r.Pixels, Shell.GrainSize[static_cast<std::size_t>(r.Grain)]);
    Pixels += r.Pixels;
    Neighbours += r.Neighbours;
  }
  std::int64_t Indexed = 0;
  for (const std::int32_t p : Shell.EBSDMap.PhaseID) Indexed += p > 0;
  EXPECT_EQ(Pixels, Indexed);
  EXPECT_EQ(Neighbours % 2, 0);  // each touching pair counted by both grains
}

TEST(GrainTable, RefusesGrainNumbersThatDoNotFitTheMap) {
  const TEBSDMap Map = MapOf(3, 1, 11);
  for (const TGrainID& Bad : {TGrainID{1, 1}, TGrainID{1, -1, 1}, TGrainID{1, 4, 1}})
    EXPECT_THROW(GrainTable(Map, Bad), Error);
  EXPECT_EQ(GrainTable(Map, TGrainID{0, 3, 0}).size(), 1u);  // numbers may have gaps
  EXPECT_TRUE(GrainTable(Map, TGrainID{0, 0, 0}).empty());
}

}  // namespace
}  // namespace tavrix
