// The detection run and its threshold flood fill: order, numbering, callback
// promises, progress, message pumping and the guarded run.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "platform/RecordingPlatform.h"
#include "tests/grains/GrainTestSupport.h"
#include "tests/support/SyntheticMap.h"

namespace tavrix {
namespace {

using test::BoundaryCall;
using test::DegToRad;
using test::PixelCall;
using test::TCallLog;

constexpr TWindowHandle kWindow = 42;

TEST(PixelRing, KeepsFifoOrderAcrossWrapAroundAndGrowth) {
  TPixelRing Ring;
  Ring.Reset(5);
  const std::size_t Start = Ring.Capacity();
  ASSERT_GE(Start, 5u);
  // Move the read position into the middle so that growth has to unwrap.
  int Next = 0, Expected = 0;
  for (std::size_t k = 0; k < Start - 1; ++k, ++Next) Ring.Push(Next, -Next);
  for (int k = 0; k < 3; ++k, ++Expected) ASSERT_EQ(Ring.Pop().x, Expected);
  for (std::size_t k = 0; k < 3 * Start; ++k, ++Next) Ring.Push(Next, -Next);
  EXPECT_GT(Ring.Capacity(), Start);
  while (!Ring.IsEmpty()) {
    const TPixelRing::TRingPixel p = Ring.Pop();
    ASSERT_EQ(p.x, Expected);
    ASSERT_EQ(p.y, -Expected);
    ++Expected;
  }
  EXPECT_EQ(Expected, Next);
  Ring.Reset(5);
  EXPECT_TRUE(Ring.IsEmpty());
}

// The start pixel first, then its neighbours below, above, right and left, then
// breadth-first on.
TEST(FloodFill, AddsPixelsBreadthFirstInTheFixedNeighbourOrder) {
  const TEBSDMap Map = test::MakeUniformMap(3, 3, 1.0);
  TGrainID GrainID;
  TDetectionContext Run(Map, DegToRad(6), DegToRad(6), GrainID, 0);
  Run.Init();
  Run.BeginGrain(1, 1);
  TCallLog Log;
  Run.FloodFill(1, 1, 2, 2, GrainID, Log.Pixel(), Log.Boundary());
  const std::vector<test::TCall> Expected = {
      PixelCall(1, 1, 1), PixelCall(1, 2, 1), PixelCall(1, 0, 1),
      PixelCall(2, 1, 1), PixelCall(0, 1, 1), PixelCall(2, 2, 1),
      PixelCall(0, 2, 1), PixelCall(2, 0, 1), PixelCall(0, 0, 1)};
  EXPECT_EQ(Log.Calls, Expected);
}

// Two pixels side by side (left edge of pixel 1) and one above the other
// (top edge of pixel 1): which pairs join, and how a pair across grains is
// reported.
TEST(FloodFill, JoinsOnlyBelowTheThresholdAndWithinOnePhase) {
  struct Case {
    const char* What;
    int Phase0, Phase1;
    double Degrees;  // the shared edge; ignored when the phases differ
    std::vector<std::int32_t> Grains;
    bool Reported;  // the pair reported by grain 2
  } Cases[] = {
      {"below the threshold", 1, 1, 5.75, {1, 1}, false},
      {"equal to the threshold", 1, 1, 6.0, {1, 2}, true},
      {"above the threshold", 1, 1, 6.25, {1, 2}, true},
      {"different phases", 1, 2, 0.0, {1, 2}, true},
      {"first not indexed", 0, 1, 0.0, {0, 1}, false},
      {"second not indexed", 1, 0, 0.0, {1, 0}, false},
  };
  for (const bool Vertical : {false, true}) {
    for (const Case& c : Cases) {
      TEBSDMap Map = test::MakeUniformMap(Vertical ? 1 : 2, Vertical ? 2 : 1);
      Map.PhaseID = {c.Phase0, c.Phase1};
      if (Vertical)
        test::SetTopEdge(Map, 0, 1, DegToRad(c.Degrees));
      else
        test::SetLeftEdge(Map, 1, 0, DegToRad(c.Degrees));
      test::FinishMarkers(Map);
      TGrainID GrainID;
      TCallLog Log;
      Map.DetectGrain(DegToRad(6), DegToRad(6), GrainID, 1, Log.Pixel(), Log.Boundary(), 0);
      const std::string Where = std::string(c.What) + (Vertical ? ", vertical" : ", horizontal");
      EXPECT_EQ(GrainID, c.Grains) << Where;
      std::vector<test::TCall> Expected;
      for (std::int32_t i = 0; i < 2; ++i)
        if (c.Grains[i] > 0)
          Expected.push_back(PixelCall(Vertical ? 0 : i, Vertical ? i : 0, c.Grains[i]));
      if (c.Reported)
        Expected.push_back(Vertical ? BoundaryCall(0, 1, 0, 0, kDirectionAbove, 2)
                                    : BoundaryCall(1, 0, 0, 0, kDirectionLeft, 2));
      EXPECT_EQ(Log.Calls, Expected) << Where;
    }
  }
}

// What the caller is promised about numbering and callbacks, checked on
// random maps in both modes: grains numbered in scan order of their first
// pixel, every indexed pixel reported once with its grain, and every pair of
// 4-neighbours in different grains reported exactly once, by the higher
// grain, with the right direction.
TEST(DetectGrain, NumbersGrainsInScanOrderAndReportsEachPairOnceByTheHigherGrain) {
  for (std::uint32_t Seed = 1; Seed <= 4; ++Seed) {
    test::TSyntheticMapOptions Options;
    Options.XCells = 37;
    Options.YCells = 29;
    Options.GrainSize = 7;
    Options.Phases = 1 + static_cast<std::int32_t>(Seed % 3);
    Options.NonIndexed = 0.03;
    Options.SpreadDeg = 60;
    Options.Seed = Seed;
    TEBSDMap Map = test::MakeSyntheticMap(Options);
    for (const double Compl : {6.0, 2.0}) {
      TGrainID GrainID;
      TCallLog Log;
      Map.DetectGrain(DegToRad(6), DegToRad(Compl), GrainID, 1, Log.Pixel(), Log.Boundary(), 0);
      const std::string Where =
          "seed " + std::to_string(Seed) + ", angles 6/" + std::to_string(Compl);
      ASSERT_EQ(GrainID.size(), Map.PhaseID.size()) << Where;

      std::int32_t Highest = 0;
      for (std::size_t i = 0; i < GrainID.size(); ++i) {
        ASSERT_EQ(GrainID[i] == 0, Map.PhaseID[i] <= 0) << Where << ", pixel " << i;
        if (GrainID[i] > Highest) {
          ASSERT_EQ(GrainID[i], Highest + 1) << Where << ": grain met out of scan order";
          Highest = GrainID[i];
        }
      }

      std::map<std::int32_t, int> PixelCalls;
      std::set<std::tuple<int, int, int, int>> Pairs;
      std::int32_t Filling = 0;
      for (const test::TCall& c : Log.Calls) {
        const auto& a = c.Args;
        if (c.Kind == 0) {
          ASSERT_EQ(GrainID[Map.GetIndex(a[0], a[1])], a[2]) << Where;
          ASSERT_TRUE(a[2] == Filling || a[2] == Filling + 1) << Where;
          Filling = a[2];
          PixelCalls[Map.GetIndex(a[0], a[1])] += 1;
          continue;
        }
        const std::int32_t g1 = GrainID[Map.GetIndex(a[0], a[1])];
        const std::int32_t g2 = GrainID[Map.GetIndex(a[2], a[3])];
        ASSERT_EQ(a[5], Filling) << Where << ": reported outside its grain's fill";
        ASSERT_EQ(g1, a[5]) << Where;
        ASSERT_TRUE(g2 > 0 && g2 < g1) << Where;
        const int dx = a[2] - a[0], dy = a[3] - a[1];
        const int Direction = dy == -1 ? 1 : dx == 1 ? 2 : dy == 1 ? 3 : 4;
        ASSERT_EQ(std::abs(dx) + std::abs(dy), 1) << Where;
        ASSERT_EQ(a[4], Direction) << Where;
        ASSERT_TRUE(Pairs.insert({a[0], a[1], a[2], a[3]}).second) << Where << ": pair twice";
      }
      EXPECT_EQ(PixelCalls.size(),
                static_cast<std::size_t>(std::count_if(Map.PhaseID.begin(), Map.PhaseID.end(),
                                                       [](std::int32_t p) { return p > 0; })))
          << Where;
      for (const auto& [Pixel, Count] : PixelCalls) ASSERT_EQ(Count, 1) << Where;

      std::size_t Neighbours = 0;
      for (std::int32_t y = 0; y < Map.YCells; ++y)
        for (std::int32_t x = 0; x < Map.XCells; ++x) {
          const std::int32_t g = GrainID[Map.GetIndex(x, y)];
          if (x > 0) {
            const std::int32_t h = GrainID[Map.GetIndex(x - 1, y)];
            Neighbours += g != 0 && h != 0 && g != h;
          }
          if (y > 0) {
            const std::int32_t h = GrainID[Map.GetIndex(x, y - 1)];
            Neighbours += g != 0 && h != 0 && g != h;
          }
        }
      EXPECT_EQ(Pairs.size(), Neighbours) << Where;
      EXPECT_GT(Highest, 10) << Where;
    }
  }
}

TEST(DetectGrain, NonIndexedMapsGiveNoGrainsAndNoCalls) {
  TEBSDMap Map = test::MakeUniformMap(6, 4);
  std::fill(Map.PhaseID.begin(), Map.PhaseID.end(), 0);
  test::FinishMarkers(Map);
  for (const double Compl : {6.0, 2.0}) {
    TGrainID GrainID(3, 9);  // stale content from an earlier call
    TCallLog Log;
    Map.DetectGrain(DegToRad(6), DegToRad(Compl), GrainID, 1, Log.Pixel(), Log.Boundary(), 0);
    EXPECT_EQ(GrainID, TGrainID(24, 0));
    EXPECT_TRUE(Log.Calls.empty());
  }
  // A new map has no pixels at all: nothing to do, nothing shown.
  TEBSDMap Empty;
  RecordingPlatform Rec;
  ScopedPlatform Scope(Rec);
  for (const double Compl : {6.0, 2.0}) {
    TGrainID GrainID(3, 9);
    TCallLog Log;
    Empty.DetectGrain(DegToRad(6), DegToRad(Compl), GrainID, 1, Log.Pixel(), Log.Boundary(),
                      kWindow);
    EXPECT_TRUE(GrainID.empty());
    EXPECT_TRUE(Log.Calls.empty());
  }
  EXPECT_TRUE(Rec.Messages.empty());
  EXPECT_TRUE(Rec.Posts.empty());
}

TEST(DetectGrain, AlgoIsNotRead) {
  test::TSyntheticMapOptions Options;
  Options.XCells = 30;
  Options.YCells = 24;
  Options.Seed = 11;
  TEBSDMap Map = test::MakeSyntheticMap(Options);
  TGrainID First;
  TCallLog FirstLog;
  Map.DetectGrain(DegToRad(6), DegToRad(2), First, 1, FirstLog.Pixel(), FirstLog.Boundary(), 0);
  for (const std::int32_t Algo : {0, 2, -7, 1 << 30}) {
    TGrainID GrainID;
    TCallLog Log;
    Map.DetectGrain(DegToRad(6), DegToRad(2), GrainID, Algo, Log.Pixel(), Log.Boundary(), 0);
    EXPECT_EQ(GrainID, First) << Algo;
    EXPECT_EQ(Log.Calls, FirstLog.Calls) << Algo;
  }
}

// 100 rows of one pixel each, every pixel its own grain: the pixel callback
// sees how many posts came before each row began.
TEST(DetectGrain, PlainModePostsNinetyOneToHundredAsEveryTenthRowBegins) {
  TEBSDMap Map = test::MakeUniformMap(1, 100, 6.0);
  RecordingPlatform Rec;
  ScopedPlatform Scope(Rec);
  std::vector<std::size_t> PostsBeforeRow;
  TGrainID GrainID;
  Map.DetectGrain(
      DegToRad(6), DegToRad(6), GrainID, 1,
      [&](std::int32_t, std::int32_t, std::int32_t) { PostsBeforeRow.push_back(Rec.Posts.size()); },
      nullptr, kWindow);
  std::vector<int> Expected;
  for (int p = 91; p <= 100; ++p) Expected.push_back(p);
  EXPECT_EQ(Rec.ProgressPositions(kWindow), Expected);
  ASSERT_EQ(PostsBeforeRow.size(), 100u);
  for (std::size_t y = 0; y < 100; ++y) EXPECT_EQ(PostsBeforeRow[y], (y + 1) / 10) << "row " << y;
  for (const RecordingPlatform::Post& p : Rec.Posts) {
    EXPECT_EQ(p.handle, kWindow);
    EXPECT_EQ(p.Msg, WM_UPDATEPB);
    EXPECT_EQ(p.LParam, 0);
  }
  // One pump per row and one per pixel taken from the fill's queue.
  EXPECT_EQ(Rec.PumpCount, 200u);
}

TEST(DetectGrain, HandleZeroPostsNothingAndChangesNothing) {
  test::TSyntheticMapOptions Options;
  Options.XCells = 20;
  Options.YCells = 30;
  Options.Seed = 5;
  TEBSDMap Map = test::MakeSyntheticMap(Options);
  for (const double Compl : {6.0, 2.0}) {
    TGrainID Quiet, Loud;
    TCallLog QuietLog, LoudLog;
    RecordingPlatform Rec;
    ScopedPlatform Scope(Rec);
    Map.DetectGrain(DegToRad(6), DegToRad(Compl), Quiet, 1, QuietLog.Pixel(), QuietLog.Boundary(),
                    0);
    EXPECT_TRUE(Rec.Posts.empty());
    Map.DetectGrain(DegToRad(6), DegToRad(Compl), Loud, 1, LoudLog.Pixel(), LoudLog.Boundary(),
                    kWindow);
    EXPECT_FALSE(Rec.Posts.empty());
    EXPECT_EQ(Quiet, Loud);
    EXPECT_EQ(QuietLog.Calls, LoudLog.Calls);
  }
}

// Whatever fails inside a run is shown with the grain counter of the moment
// and not raised; the grain numbers stay as far as they were filled.
TEST(DetectGrain, AnErrorInsideTheRunIsShownWithTheCounterAndNotRaised) {
  TEBSDMap Grid = test::MakeUniformMap(5, 5, 8.0);  // 25 one-pixel grains
  TEBSDMap Short = test::MakeUniformMap(5, 5);
  Short.PhaseID.resize(10);

  // Throws from the pixel callback of grain 12.
  {
    RecordingPlatform Rec;
    ScopedPlatform Scope(Rec);
    TGrainID GrainID;
    EXPECT_NO_THROW(Grid.DetectGrain(
        DegToRad(6), DegToRad(6), GrainID, 1,
        [](std::int32_t, std::int32_t, std::int32_t g) {
          if (g == 12) throw std::runtime_error("disk full");
        },
        nullptr, kWindow));
    EXPECT_EQ(Rec.Messages, std::vector<std::string>{"error in grain detection at grain ID12"});
    ASSERT_EQ(GrainID.size(), 25u);
    EXPECT_EQ(GrainID[11], 12);
    EXPECT_EQ(GrainID[12], 0);
  }
  // Throws from the message pump while open boundaries are processed: the
  // counter is 0 then. The 5 x 5 map below has one open boundary.
  {
    TEBSDMap Map = test::MakeUniformMap(5, 5, 3.0);
    test::SetLeftEdge(Map, 2, 2, DegToRad(10));
    RecordingPlatform Rec;
    ScopedPlatform Scope(Rec);
    // The first pass pumps once per row and once per pixel; the next pump
    // belongs to the open boundary.
    Rec.OnProcessMessages = [&Rec] {
      if (Rec.PumpCount == 5 + 25 + 1) throw std::bad_alloc();
    };
    TGrainID GrainID;
    TCallLog Log;
    EXPECT_NO_THROW(Map.DetectGrain(DegToRad(6), DegToRad(2), GrainID, 1, Log.Pixel(),
                                    Log.Boundary(), kWindow));
    EXPECT_EQ(Rec.Messages, std::vector<std::string>{"error in grain detection at grain ID0"});
    EXPECT_TRUE(Log.Calls.empty());
  }
  // A map whose arrays are shorter than its grid is refused, not read.
  {
    RecordingPlatform Rec;
    ScopedPlatform Scope(Rec);
    TGrainID GrainID;
    TCallLog Log;
    EXPECT_NO_THROW(
        Short.DetectGrain(DegToRad(6), DegToRad(2), GrainID, 1, Log.Pixel(), Log.Boundary(), 0));
    EXPECT_EQ(Rec.Messages, std::vector<std::string>{"error in grain detection at grain ID0"});
    EXPECT_TRUE(Log.Calls.empty());
  }
}

// The run without the desktop raises what the desktop would show: the grain
// counter and the cause, GrainID as far as it was filled; a cancel flag stops
// it between rows with Cancelled, not with a detection error.
TEST(DetectGrains, RaisesTheCounterAndTheCauseAndStopsWhenCancelled) {
  RecordingPlatform Rec;
  ScopedPlatform Scope(Rec);
  const TEBSDMap Grid = test::MakeUniformMap(5, 5, 8.0);  // 25 one-pixel grains
  TGrainID GrainID;
  try {
    DetectGrains(
        Grid, DegToRad(6), DegToRad(6), GrainID,
        [](std::int32_t, std::int32_t, std::int32_t g) {
          if (g == 12) throw std::runtime_error("disk full");
        },
        nullptr, TProgress());
    ADD_FAILURE() << "no error";
  } catch (const DetectionError& e) {
    EXPECT_STREQ(e.what(), "error in grain detection at grain ID12");
    EXPECT_EQ(e.grain_id(), 12);
    EXPECT_THROW(std::rethrow_exception(e.cause()), std::runtime_error);
  }
  EXPECT_EQ(GrainID[11], 12);
  EXPECT_EQ(GrainID[12], 0);

  for (const double Compl : {6.0, 2.0}) {
    std::atomic<bool> Cancel{false};
    int Posts = 0;
    const TEBSDMap Map = test::MakeUniformMap(5, 10, 8.0);
    TGrainID Ids;
    const TProgress Progress(
        [&](int) {
          if (++Posts == 2) Cancel = true;
        },
        &Cancel);
    EXPECT_THROW(DetectGrains(Map, DegToRad(6), DegToRad(Compl), Ids, nullptr, nullptr, Progress),
                 Cancelled)
        << Compl;
    EXPECT_EQ(Posts, 2) << "stopped at the row after the post";
  }
  EXPECT_TRUE(Rec.Messages.empty());
  EXPECT_EQ(Rec.PumpCount, 0u);
}

}  // namespace
}  // namespace tavrix
