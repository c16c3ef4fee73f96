/*
 * Checks TEBSDMap::ComputeNeighbourMis against ExpectPlainPass, a plain pixel-by-pixel reference,
 * on several map shapes. MakeMap builds a map and fills MisL and MisT with 123 first, so any entry
 * the pass fails to write shows up as a mismatch. Each test sets PhaseID and G, runs the pass and
 * compares every entry bit for bit. Some tests install a RecordingPlatform through ScopedPlatform
 * so they can also check progress positions and pump counts.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"

namespace tavrix {
namespace {

// A map of X x Y pixels with a cubic phase 1 and a hexagonal phase 2.
TEBSDMap MakeMap(std::int32_t X, std::int32_t Y) {
  TEBSDMap map;
  map.XCells = X;
  map.YCells = Y;
  map.ListPhase.push_back(
      std::make_unique<TPhase>("Nickel", 3.52f, 3.52f, 3.52f, 90.f, 90.f, 90.f));
  map.ListPhase.push_back(
      std::make_unique<TPhase>("Titanium", 2.95f, 2.95f, 4.686f, 90.f, 90.f, 120.f));
  // Sizes the per-pixel arrays, because the tests write PhaseID and G by index right after MakeMap
  // returns.
  map.SetLengths(false, false);
  // Stale values the pass must overwrite.
  std::fill(map.MisL.begin(), map.MisL.end(), 123.0);
  std::fill(map.MisT.begin(), map.MisT.end(), 123.0);
  return map;
}

TQuat Euler(double a, double b, double c) {
  TQuat q;
  EulerToQuat({a, b, c}, q, false);
  return q;
}

// The pass written plainly, pixel by pixel, as the reference.
void ExpectPlainPass(const TEBSDMap& map) {
  // Pixel i sits at x = i % X and y = i / X, so its left neighbour is i - 1 and its upper one is i
  // - X.
  const std::int32_t X = map.XCells;
  const std::size_t N = map.PhaseID.size();
  for (std::size_t i = 0; i < N; ++i) {
    const std::int32_t x = static_cast<std::int32_t>(i % X), y = static_cast<std::int32_t>(i / X);
    const std::int32_t p = map.PhaseID[i];
    // -1 marks a pixel with no left or upper neighbour in the same nonzero phase.
    double left = -1.0, up = -1.0;
    if (x > 0 && p != 0 && map.PhaseID[i - 1] == p)
      left = MisorientationAngle(map.G[i], map.G[i - 1], map.ListPhase[p - 1]->LaueGroup);
    if (y > 0 && p != 0 && map.PhaseID[i - X] == p)
      up = MisorientationAngle(map.G[i], map.G[i - X], map.ListPhase[p - 1]->LaueGroup);
    // Bit patterns are compared instead of values, so the fast pass must match the reference
    // exactly, with no rounding differences.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(map.MisL[i]), std::bit_cast<std::uint64_t>(left))
        << "MisL of pixel " << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(map.MisT[i]), std::bit_cast<std::uint64_t>(up))
        << "MisT of pixel " << i;
  }
  // The entries past the N pixels must also hold -1. For a 5 x 2 map, MisL[10] is checked, and so
  // are MisT[10] through MisT[14].
  EXPECT_EQ(map.MisL[N], -1.0);
  for (std::size_t i = N; i < map.MisT.size(); ++i) EXPECT_EQ(map.MisT[i], -1.0) << i;
}

TEST(NeighbourPass, MarkersAndAnglesOnASmallMap) {
  // Row 0: 1 1 0 2 2 ; row 1: 1 2 2 2 1. Pixels 0 and 1 share an orientation.
  TEBSDMap map = MakeMap(5, 2);
  map.PhaseID = {1, 1, 0, 2, 2, 1, 2, 2, 2, 1};
  // Angles that grow with i give neighbouring pixels different orientations, so any same-phase
  // pair has a positive angle.
  for (std::size_t i = 0; i < 10; ++i) map.G[i] = Euler(0.1 * i, 0.5, 0.05 * i);
  // Copying the orientation makes the left angle of pixel 1 exactly zero.
  map.G[1] = map.G[0];
  map.ComputeNeighbourMis(0);
  ExpectPlainPass(map);
  EXPECT_EQ(map.MisL[1], 0.0);
  EXPECT_EQ(map.MisL[0], -1.0);                             // first column
  EXPECT_EQ(map.MisL[2], -1.0);                             // phase 0
  EXPECT_EQ(map.MisL[3], -1.0);                             // neighbour of phase 0
  EXPECT_GT(map.MisL[4], 0.0);                              // same phase 2
  EXPECT_EQ(map.MisL[6], -1.0);                             // phases 2 and 1
  EXPECT_GT(map.MisT[5], 0.0);                              // 1 below 1
  EXPECT_EQ(map.MisT[7], -1.0);                             // 2 below 0
  EXPECT_EQ(map.MisT[9], -1.0);                             // 1 below 2
  EXPECT_TRUE(map.MisT[0] == -1.0 && map.MisT[4] == -1.0);  // first row
}

TEST(NeighbourPass, OneRowAndOneColumn) {
  // A 7 x 1 map has only left neighbours and a 1 x 7 map only upper ones, which is what the loop
  // below checks.
  for (const auto& [X, Y] : {std::pair{7, 1}, std::pair{1, 7}}) {
    TEBSDMap map = MakeMap(X, Y);
    for (std::size_t i = 0; i < 7; ++i) {
      map.PhaseID[i] = 1;
      map.G[i] = Euler(0.2 * i, 0.3, 0.1);
    }
    map.ComputeNeighbourMis(0);
    ExpectPlainPass(map);
    for (std::size_t i = 1; i < 7; ++i) {
      EXPECT_EQ(map.MisL[i] > 0, Y == 1) << i;
      EXPECT_EQ(map.MisT[i] > 0, X == 1) << i;
    }
  }
}

TEST(NeighbourPass, LargeMapsEqualThePlainPassAndReportInOrder) {
  // Large enough to be split between threads, with a last block of odd size.
  const std::int32_t X = 331, Y = 307;
  TEBSDMap map = MakeMap(X, Y);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> angle(0.0, 6.28);
  for (std::size_t i = 0; i < map.G.size(); ++i) {
    // About 2 in 7 pixels take a random phase from 0 to 2. The rest alternate between phases 1 and
    // 2 in stretches of 5000 pixels, so same-phase neighbours are common.
    map.PhaseID[i] = static_cast<std::int32_t>(rng() % 7 < 2 ? rng() % 3 : 1 + (i / 5000) % 2);
    // A quarter of the pixels repeat their predecessor's orientation, which gives exact zero
    // angles.
    map.G[i] =
        (rng() % 4 == 0 && i > 0) ? map.G[i - 1] : Euler(angle(rng), angle(rng) / 2, angle(rng));
  }
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  map.ComputeNeighbourMis(77);
  ExpectPlainPass(map);
  std::vector<int> expected;
  const std::int64_t N = std::int64_t{X} * Y;
  for (std::int64_t i = 0; i < N; ++i)
    if (i * 50 % N == 0) expected.push_back(static_cast<int>(i * 50 / N + 50));
  EXPECT_EQ(rec.ProgressPositions(77), expected);
  // One pump per pixel.
  EXPECT_EQ(rec.PumpCount, static_cast<std::uint64_t>(N));
}

TEST(NeighbourPass, ProgressForOneHundredPixels) {
  TEBSDMap map = MakeMap(10, 10);
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  map.ComputeNeighbourMis(5);
  std::vector<int> expected;
  // With N = 100, every even i gives i / 2 + 50, so the positions run from 50 to 99.
  for (int p = 50; p < 100; ++p) expected.push_back(p);
  EXPECT_EQ(rec.ProgressPositions(5), expected);
  EXPECT_EQ(rec.PumpCount, 100u);
}

TEST(NeighbourPass, APhaseNumberWithoutAPhaseIsRefusedBeforeAnythingIsWritten) {
  // Phase 3 has no entry among the two phases, and -1 is below every phase.
  for (const std::int32_t bad : {3, -1}) {
    TEBSDMap map = MakeMap(4, 3);
    std::fill(map.PhaseID.begin(), map.PhaseID.end(), 1);
    map.PhaseID[6] = bad;
    EXPECT_THROW(map.ComputeNeighbourMis(0), Error);
    // 123 is still there, so the check ran before the pass wrote anything.
    EXPECT_EQ(map.MisL[0], 123.0);
  }
  TEBSDMap empty;
  // A map with no pixels is refused as well.
  EXPECT_THROW(empty.ComputeNeighbourMis(0), Error);
}

}  // namespace
}  // namespace tavrix
