// The production detection against the literal reference on random maps:
// grain numbers and the full ordered sequence of callback calls must be
// identical, for several angle pairs in both modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "tests/grains/GrainTestSupport.h"
#include "tests/grains/ReferenceDetection.h"
#include "tests/support/SyntheticMap.h"

namespace tavrix {
namespace {

using test::DegToRad;
using test::TSyntheticMapOptions;

std::string Describe(const TSyntheticMapOptions& o) {
  return std::to_string(o.XCells) + " x " + std::to_string(o.YCells) + ", grain size " +
         std::to_string(o.GrainSize) + ", " + std::to_string(o.Phases) + " phase(s), noise " +
         std::to_string(o.NoiseDeg) + ", seed " + std::to_string(o.Seed);
}

// Tens of modest maps of every shape, two or three phases on some, noise
// below and above the lower angles, and two maps of 65536 or more pixels
// (the heap's initial size, the low 16 bits of the pixel count, is then 0
// or far too small).
std::vector<TSyntheticMapOptions> Maps() {
  std::vector<TSyntheticMapOptions> All;
  const struct {
    std::int32_t X, Y, GrainSize;
  } Shapes[] = {{1, 1, 4},   {1, 40, 6},  {40, 1, 6},  {2, 2, 1},    {3, 50, 5},  {50, 3, 5},
                {30, 30, 6}, {45, 35, 9}, {64, 48, 8}, {80, 60, 14}, {33, 71, 7}, {70, 40, 20}};
  std::uint32_t Seed = 100;
  for (const auto& s : Shapes) {
    for (const double Noise : {0.75, 2.5}) {
      for (const std::int32_t Phases : {1, 3}) {
        TSyntheticMapOptions o;
        o.XCells = s.X;
        o.YCells = s.Y;
        o.GrainSize = s.GrainSize;
        o.Phases = Phases;
        o.NoiseDeg = Noise;
        const std::int32_t Area = s.X * s.Y;
        o.HighSegments = 2 + Area / 300;
        o.LowSegments = 2 + Area / 300;
        o.Islands = 1 + Area / 800;
        o.NonIndexed = Phases == 1 ? 0.02 : 0.005;
        o.Seed = ++Seed;
        All.push_back(o);
      }
    }
  }
  for (const std::int32_t Side : {256, 300}) {
    TSyntheticMapOptions o;
    o.XCells = o.YCells = Side;
    o.GrainSize = Side / 4;
    o.Phases = 2;
    o.NoiseDeg = 1.5;
    o.HighSegments = 30;
    o.LowSegments = 30;
    o.MaxSegmentLength = 25;
    o.Islands = 12;
    o.NonIndexed = 0.002;
    o.Seed = ++Seed;
    All.push_back(o);
  }
  return All;
}

struct TOutcome {
  TGrainID GrainID;
  std::vector<test::TCall> Calls;
};

TOutcome RunWith(const TEBSDMap& Map, double MisAngle, double MisComplAngle,
                 const TDetectionOptions& Options) {
  TOutcome r;
  test::TCallLog Log;
  RunDetection(Map, MisAngle, MisComplAngle, r.GrainID, Log.Pixel(), Log.Boundary(), 0, Options);
  r.Calls = std::move(Log.Calls);
  return r;
}

void ExpectSame(const TOutcome& Got, const TOutcome& Want, const std::string& Where) {
  ASSERT_EQ(Got.GrainID, Want.GrainID) << Where;
  ASSERT_EQ(Got.Calls.size(), Want.Calls.size()) << Where;
  for (std::size_t i = 0; i < Got.Calls.size(); ++i)
    ASSERT_EQ(Got.Calls[i], Want.Calls[i]) << Where << ", call " << i;
}

TEST(Differential, TavrixModeEqualsTheLiteralSearch) {
  const struct {
    double MisAngle, MisComplAngle;  // degrees
  } Angles[] = {{6, 2}, {6, 1}, {5, 3}, {10, 2.25}};
  std::int64_t Searches = 0, Skipped = 0, BigSearches = 0;
  for (const TSyntheticMapOptions& o : Maps()) {
    const TEBSDMap Map = test::MakeSyntheticMap(o);
    for (const auto& a : Angles) {
      const std::string Where = Describe(o) + ", angles " + std::to_string(a.MisAngle) + "/" +
                                std::to_string(a.MisComplAngle);
      TDetectionStats Stats;
      const TOutcome Production =
          RunWith(Map, DegToRad(a.MisAngle), DegToRad(a.MisComplAngle), {TSearchHook(), &Stats});
      const TOutcome Reference = RunWith(Map, DegToRad(a.MisAngle), DegToRad(a.MisComplAngle),
                                         {test::ReferenceSparseDijkstra, nullptr});
      ExpectSame(Production, Reference, Where);
      Searches += Stats.Searches;
      Skipped += Stats.OpenBoundaries - Stats.Searches;
      if (o.XCells * o.YCells >= 65536) BigSearches += Stats.Searches;
    }
  }
  // The maps must really exercise the search: many searches, many entries
  // skipped after a chain or a close-off marked them, and searches on the
  // maps whose heap starts too small.
  EXPECT_GT(Searches, 1000);
  EXPECT_GT(Skipped, 200);
  EXPECT_GT(BigSearches, 20);
}

TEST(Differential, PlainModeEqualsTheLiteralFill) {
  const struct { double MisAngle, MisComplAngle; } Angles[] = {{6, 6}, {6, 9}, {2, 2}, {15, 20}};
  for (const TSyntheticMapOptions& o : Maps()) {
    const TEBSDMap Map = test::MakeSyntheticMap(o);
    for (const auto& a : Angles) {
      const std::string Where = Describe(o) + ", angles " + std::to_string(a.MisAngle) + "/" +
                                std::to_string(a.MisComplAngle);
      const TOutcome Production = RunWith(Map, DegToRad(a.MisAngle), DegToRad(a.MisComplAngle), {});
      TOutcome Reference;
      test::TCallLog Log;
      test::ReferencePlainDetection(Map, DegToRad(a.MisAngle), Reference.GrainID, Log.Pixel(),
                                    Log.Boundary());
      Reference.Calls = std::move(Log.Calls);
      ExpectSame(Production, Reference, Where);
    }
  }
}

}  // namespace
}  // namespace tavrix
