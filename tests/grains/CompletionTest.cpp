// The Tavrix method on small hand-made maps: which open boundaries are
// continued, where the chains run, and what the completion stage leaves.
// Every fixture runs with the production search and with the literal
// reference search, which must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "platform/RecordingPlatform.h"
#include "tests/grains/ReferenceDetection.h"
#include "tests/support/SyntheticMap.h"

namespace tavrix {
namespace {

using test::DegToRad;

struct TResult {
  std::vector<std::string> Picture;  // grain numbers, one string per row
  TDetectionStats Stats;
};

std::vector<std::string> Picture(const TEBSDMap& Map, const TGrainID& GrainID) {
  std::vector<std::string> Rows;
  for (std::int32_t y = 0; y < Map.YCells; ++y) {
    std::string Row;
    for (std::int32_t x = 0; x < Map.XCells; ++x) {
      const std::int32_t g = GrainID[static_cast<std::size_t>(Map.GetIndex(x, y))];
      Row += g < 10 ? static_cast<char>('0' + g) : '*';
    }
    Rows.push_back(Row);
  }
  return Rows;
}

// Detects with MisAngle 6 degrees; checks that the reference search agrees.
TResult Detect(const TEBSDMap& Map, double ComplDegrees) {
  TResult r;
  TGrainID GrainID, Reference;
  RunDetection(Map, DegToRad(6), DegToRad(ComplDegrees), GrainID, nullptr, nullptr, 0,
               {TSearchHook(), &r.Stats});
  RunDetection(Map, DegToRad(6), DegToRad(ComplDegrees), Reference, nullptr, nullptr, 0,
               {test::ReferenceSparseDijkstra, nullptr});
  EXPECT_EQ(GrainID, Reference) << "the reference search disagrees";
  r.Picture = Picture(Map, GrainID);
  return r;
}

std::vector<std::string> Rows(std::size_t Count, const std::string& Row) {
  return std::vector<std::string>(Count, Row);
}

TEST(EdgeCost, FallsFromInfinityAtTheLowerAngleToZeroAtTheThreshold) {
  const TEBSDMap Map = test::MakeUniformMap(2, 2);
  TGrainID GrainID;
  const TDetectionContext Run(Map, DegToRad(6), DegToRad(2), GrainID, 0);
  EXPECT_NEAR(Run.EdgeCost(DegToRad(3)), 42.97, 0.005);
  EXPECT_NEAR(Run.EdgeCost(DegToRad(4)), 14.32, 0.005);
  EXPECT_NEAR(Run.EdgeCost(DegToRad(5)), 4.77, 0.005);
  EXPECT_EQ(Run.EdgeCost(DegToRad(6)), 0.0);
  EXPECT_EQ(Run.EdgeCost(DegToRad(25)), 0.0);
  EXPECT_EQ(Run.EdgeCost(kNoNeighbour), 0.0);
}

// Every index of the corner graph as Init leaves it, on maps of every shape:
// MisLeft marks the left border (y * XCells for y = 0 .. YCells), MisTop the
// top and the bottom border (x and N + x); a corner on the border is a
// boundary corner (the right border shares the left border's indices), one
// inside is free. A plain run builds no corner graph.
TEST(CornerGraph, InitMarksTheBorderAtTheIndicesOfTheLayout) {
  for (const auto& [X, Y] : {std::pair{4, 3}, {1, 1}, {5, 1}, {1, 4}}) {
    SCOPED_TRACE(std::to_string(X) + " x " + std::to_string(Y));
    const TEBSDMap Map = test::MakeUniformMap(X, Y);
    TGrainID GrainID;
    TDetectionContext Run(Map, DegToRad(6), DegToRad(2), GrainID, 0);
    Run.Init(false);
    EXPECT_TRUE(Run.CornerGraph().Bytes.empty());
    Run.Init();
    const TCornerGraph G = Run.CornerGraph();
    const std::size_t x = static_cast<std::size_t>(X);
    const std::size_t N = x * static_cast<std::size_t>(Y);
    ASSERT_EQ(G.Bytes.size(), N + x + 1);
    for (std::size_t i = 0; i <= N + x; ++i) {
      EXPECT_EQ(G.MisLeft(i), i % x == 0 && i <= N) << i;
      EXPECT_EQ(G.MisTop(i), i < N + x && (i < x || i >= N)) << i;
      const bool Border = i < x || i % x == 0 || i >= N;
      EXPECT_EQ(G.NodeState(i), Border ? kBoundaryCorner : kFreeCorner) << i;
    }
  }
}

// MisLeft, MisTop and NodeState of one index share a byte: setting one never
// changes the others, and the marks a run hands over are the MisLeft /
// MisTop bits of each pixel without its corner state.
TEST(CornerGraph, MarksAndStatesOfOneIndexStayApart) {
  const TEBSDMap Map = test::MakeUniformMap(3, 3);
  TGrainID GrainID;
  TDetectionContext Run(Map, DegToRad(6), DegToRad(2), GrainID, 0);
  Run.Init();
  const TCornerGraph G = Run.CornerGraph();
  const std::size_t c = 4;  // the middle pixel: free, its edges unmarked
  G.MarkTop(c);
  EXPECT_TRUE(G.MisTop(c));
  EXPECT_FALSE(G.MisLeft(c));
  EXPECT_EQ(G.NodeState(c), kFreeCorner);
  G.SetNodeState(c, kBoundaryCorner);
  EXPECT_TRUE(G.MisTop(c));
  EXPECT_FALSE(G.MisLeft(c));
  G.MarkLeft(c);
  EXPECT_EQ(G.NodeState(c), kBoundaryCorner);
  G.SetNodeState(c, kFreeCorner);
  EXPECT_TRUE(G.MisTop(c) && G.MisLeft(c));
  EXPECT_EQ(G.NodeState(c), kFreeCorner);
  // A border corner made free keeps its border marks.
  G.SetNodeState(3, kFreeCorner);
  EXPECT_TRUE(G.MisLeft(3));

  std::vector<std::uint8_t> Marks;
  Run.TakeBoundaryMarks(Marks);
  // Bit 0 the left edge, bit 1 the top edge.
  EXPECT_EQ(Marks, std::vector<std::uint8_t>({3, 2, 2, 1, 3, 0, 1, 0, 0}));
  EXPECT_TRUE(Run.CornerGraph().Bytes.empty());
}

// A line of 10-degree edges from the top border down to the middle of an
// 8 x 6 grain, between columns 3 and 4. The plain fill keeps one grain; the
// Tavrix method continues the line from its inner end, through edges above
// the lower angle only, to the bottom border.
TEST(Completion, ABoundaryFromTheBorderIntoAGrainSplitsItOnlyInTavrixMode) {
  struct Case {
    double NoiseDegrees;  // every other edge
    bool Splits;
  } Cases[] = {{1.0, false}, {2.0, false}, {2.25, true}, {3.0, true}};
  for (const Case& c : Cases) {
    TEBSDMap Map = test::MakeUniformMap(8, 6, c.NoiseDegrees);
    for (std::int32_t y = 0; y < 3; ++y) test::SetLeftEdge(Map, 4, y, DegToRad(10));

    const TResult Plain = Detect(Map, 6);
    EXPECT_EQ(Plain.Picture, Rows(6, "11111111")) << c.NoiseDegrees;
    EXPECT_EQ(Plain.Stats.Searches, 0);

    const TResult Tavrix = Detect(Map, 2);
    EXPECT_EQ(Tavrix.Picture, Rows(6, c.Splits ? "11112222" : "11111111")) << c.NoiseDegrees;
    EXPECT_EQ(Tavrix.Stats.OpenBoundaries, 3);
    // Either the chain runs along the two other open edges, or the failed
    // search closes them off: one search in both cases.
    EXPECT_EQ(Tavrix.Stats.Searches, 1) << c.NoiseDegrees;
  }
}

// A floating segment of three top edges in row 3 (10, 12 and 8 degrees from
// left to right) in a grain whose other edges cannot be used. The 12-degree
// edge goes first; no end reaches a boundary, so nothing is drawn. Of the
// later entries only the 8-degree one has both corners on a failed side: the
// left neighbour's far corner was reached from the ID end, but that free
// start corner itself counts as side false. So the 10-degree edge is still
// searched and the 8-degree one is not.
TEST(Completion, AnInnerEndWithoutUsableStepsClosesOffLaterEntries) {
  TEBSDMap Map = test::MakeUniformMap(8, 6, 1.0);
  test::SetTopEdge(Map, 2, 3, DegToRad(10));
  test::SetTopEdge(Map, 3, 3, DegToRad(12));
  test::SetTopEdge(Map, 4, 3, DegToRad(8));
  for (const bool UseReference : {false, true}) {
    TGrainID GrainID;
    TDetectionContext Run(Map, DegToRad(6), DegToRad(2), GrainID, 0);
    if (UseReference) Run.SetSearch(test::ReferenceSparseDijkstra);
    Run.Init();
    Run.CompleteBoundaries();
    EXPECT_EQ(Run.GetStats().OpenBoundaries, 3);
    EXPECT_EQ(Run.GetStats().Searches, 2);
    for (std::int32_t x = 2; x <= 4; ++x)
      EXPECT_TRUE(Run.CornerGraph().MisTop(static_cast<std::size_t>(Map.GetIndex(x, 3)))) << x;
    for (std::int32_t x = 2; x <= 5; ++x)
      EXPECT_EQ(Run.CornerGraph().NodeState(static_cast<std::size_t>(Map.GetIndex(x, 3))),
                kFreeCorner)
          << x;
    EXPECT_TRUE(Run.GetBoundariesCompleted());
    EXPECT_EQ(Run.GetGrainCount(), 0);
    EXPECT_EQ(GrainID, TGrainID(48, 0));
  }
  EXPECT_EQ(Detect(Map, 2).Picture, Rows(6, "11111111"));
}

// A line from the top border ends at a non-indexed pixel (4, 2); below it
// only 3-degree edges lead on to the bottom border. An island inside one
// region has its corners released, so the chain crosses it along its
// sentinel edges and the grain splits. Once the island also touches a second
// grain (pixel (5, 2), ringed by 10-degree edges) it keeps its boundary
// corners and the chain ends on it.
TEST(Completion, ChainsCrossANonIndexedIslandInsideOneRegion) {
  struct Case {
    bool SecondGrain;
    std::vector<std::string> Expected;
  } Cases[] = {
      {false,
       {"111122222", "111122222", "111102222", "111122222", "111122222", "111122222", "111122222"}},
      {true,
       {"111111111", "111111111", "111102111", "111111111", "111111111", "111111111", "111111111"}},
  };
  for (const Case& c : Cases) {
    TEBSDMap Map = test::MakeUniformMap(9, 7, 1.0);
    test::SetLeftEdge(Map, 4, 0, DegToRad(10));
    test::SetLeftEdge(Map, 4, 1, DegToRad(10));
    for (std::int32_t y = 3; y < 7; ++y) test::SetLeftEdge(Map, 4, y, DegToRad(3));
    if (c.SecondGrain) {
      test::SetTopEdge(Map, 5, 2, DegToRad(10));
      test::SetLeftEdge(Map, 6, 2, DegToRad(10));
      test::SetTopEdge(Map, 5, 3, DegToRad(10));
    }
    Map.PhaseID[static_cast<std::size_t>(Map.GetIndex(4, 2))] = 0;
    test::FinishMarkers(Map);
    const TResult r = Detect(Map, 2);
    EXPECT_EQ(r.Picture, c.Expected) << (c.SecondGrain ? "touching two" : "inside one");
    EXPECT_EQ(r.Stats.Searches, 1);

    // The island's right-hand corners lie off the chain: free again when
    // released, still boundary corners when not.
    TGrainID GrainID;
    TDetectionContext Run(Map, DegToRad(6), DegToRad(2), GrainID, 0);
    Run.Init();
    Run.CompleteBoundaries();
    for (const std::int32_t Corner : {Map.GetIndex(5, 2), Map.GetIndex(5, 3)})
      EXPECT_EQ(Run.CornerGraph().NodeState(static_cast<std::size_t>(Corner)),
                c.SecondGrain ? kBoundaryCorner : kFreeCorner);
  }
}

// Open boundaries go largest misorientation first; entries of exactly equal
// angle keep the scan order in which they were found (pixel by pixel, the
// left edge before the top edge), so results are reproducible to the bit.
TEST(Completion, OpenBoundariesAreSortedByDecreasingAngleStably) {
  test::TSyntheticMapOptions Options;
  Options.XCells = 90;
  Options.YCells = 70;
  Options.HighSegments = 60;
  Options.MaxSegmentLength = 20;
  Options.QuantumDeg = 1.0;  // few distinct angles, many ties
  Options.Seed = 3;
  const TEBSDMap Map = test::MakeSyntheticMap(Options);
  std::vector<TOpenBoundary> Seen;
  const TSearchHook Record = [&Seen](TDetectionContext& Run, std::int32_t A, std::int32_t B) {
    if (Seen.empty()) Seen = Run.GetOpenBoundaries();
    test::ReferenceSparseDijkstra(Run, A, B);
  };
  TGrainID GrainID;
  TDetectionStats Stats;
  RunDetection(Map, DegToRad(6), DegToRad(2), GrainID, nullptr, nullptr, 0, {Record, &Stats});
  ASSERT_EQ(static_cast<std::int64_t>(Seen.size()), Stats.OpenBoundaries);
  ASSERT_GT(Seen.size(), 100u);
  std::size_t Ties = 0;
  for (std::size_t k = 1; k < Seen.size(); ++k) {
    const TOpenBoundary& P = Seen[k - 1];
    const TOpenBoundary& E = Seen[k];
    ASSERT_GE(P.angle, E.angle) << k;
    if (P.angle != E.angle) continue;
    ++Ties;
    const auto ScanKey = [](const TOpenBoundary& b) {
      return 2 * static_cast<std::int64_t>(b.ID) + (b.Origin - b.ID == 1 ? 1 : 0);
    };
    ASSERT_LT(ScanKey(P), ScanKey(E)) << k;
  }
  EXPECT_GT(Ties, 50u);
}

// A line of 10-degree top edges runs from the left border to corner (7, 3),
// next to the right border of an 8-pixel-wide map. Stepping right would end
// the chain on the right border after one 3-degree edge; that step does not
// exist, so the chain climbs the three 3-degree edges to the top border.
TEST(Completion, NoChainEndsOnTheRightBorder) {
  TEBSDMap Map = test::MakeUniformMap(8, 6, 1.0);
  for (std::int32_t x = 0; x < 7; ++x) test::SetTopEdge(Map, x, 3, DegToRad(10));
  test::SetTopEdge(Map, 7, 3, DegToRad(3));
  for (std::int32_t y = 0; y < 3; ++y) test::SetLeftEdge(Map, 7, y, DegToRad(3));
  const TResult r = Detect(Map, 2);
  EXPECT_EQ(r.Picture, (std::vector<std::string>{"11111112", "11111112", "11111112", "22222222",
                                                 "22222222", "22222222"}));
  EXPECT_EQ(r.Stats.OpenBoundaries, 7);
  EXPECT_EQ(r.Stats.Searches, 1);
}

// With angles this small, 1/(m - MisComplAngle) and 1/(MisAngle -
// MisComplAngle) both overflow and an edge costs infinity minus infinity, a
// NaN. "Not a strict improvement" must hold for it too, or corners joined by
// such edges would improve each other forever.
TEST(Completion, AnEdgeOfNaNCostNeverImprovesAPath) {
  const double MisAngle = 1e-320, MisComplAngle = 0.0, Edge = 5e-321;
  TEBSDMap Map = test::MakeUniformMap(6, 5);
  std::fill(Map.MisL.begin(), Map.MisL.end(), Edge);
  std::fill(Map.MisT.begin(), Map.MisT.end(), Edge);
  test::FinishMarkers(Map);
  test::SetLeftEdge(Map, 3, 2, 1.0);
  TGrainID GrainID;
  const TDetectionContext Probe(Map, MisAngle, MisComplAngle, GrainID, 0);
  ASSERT_TRUE(std::isnan(Probe.EdgeCost(Edge)));

  RecordingPlatform Rec;
  ScopedPlatform Scope(Rec);
  TDetectionStats Stats;
  RunDetection(Map, MisAngle, MisComplAngle, GrainID, nullptr, nullptr, 0, {TSearchHook(), &Stats});
  EXPECT_TRUE(Rec.Messages.empty());
  EXPECT_EQ(Stats.Searches, 1);
  EXPECT_EQ(Stats.CornersExpanded, 2);  // the two ends, nothing beyond
  EXPECT_EQ(Picture(Map, GrainID), Rows(5, "111111"));
}

TEST(Completion, EdgesThatCloseIntoLoopsAreNotOpen) {
  TEBSDMap Loop = test::MakeUniformMap(10, 8, 3.0);
  for (std::int32_t k = 3; k < 6; ++k) {
    test::SetTopEdge(Loop, k, 3, DegToRad(10));
    test::SetTopEdge(Loop, k, 6, DegToRad(10));
    test::SetLeftEdge(Loop, 3, k, DegToRad(10));
    test::SetLeftEdge(Loop, 6, k, DegToRad(10));
  }
  const TResult r = Detect(Loop, 2);
  EXPECT_EQ(r.Stats.OpenBoundaries, 0);
  EXPECT_EQ(r.Stats.Searches, 0);
  EXPECT_EQ(r.Picture, Detect(Loop, 6).Picture);
  EXPECT_EQ(r.Picture[4], "1112221111");
}

// Five rows and four open boundaries: positions 2..10 for the first pass,
// 30..90 for the open boundaries, 92..100 for the grains. One pump per row
// of both passes, per pixel of both fills and per open boundary: none from
// inside a search.
TEST(Completion, PostsProgressForEachStageAndPumpsOutsideSearches) {
  TEBSDMap Map = test::MakeUniformMap(12, 5, 3.0);
  test::SetLeftEdge(Map, 2, 1, DegToRad(10));
  test::SetLeftEdge(Map, 5, 3, DegToRad(9));
  test::SetTopEdge(Map, 8, 2, DegToRad(8));
  test::SetTopEdge(Map, 10, 3, DegToRad(7));
  RecordingPlatform Rec;
  ScopedPlatform Scope(Rec);
  TGrainID GrainID;
  TDetectionStats Stats;
  RunDetection(Map, DegToRad(6), DegToRad(2), GrainID, nullptr, nullptr, 7,
               {TSearchHook(), &Stats});
  ASSERT_EQ(Stats.OpenBoundaries, 4);
  EXPECT_GT(Stats.CornersExpanded, 20);
  EXPECT_EQ(Rec.ProgressPositions(7),
            (std::vector<int>{2, 4, 6, 8, 10, 30, 50, 70, 90, 92, 94, 96, 98, 100}));
  EXPECT_EQ(Rec.PumpCount, 5u + 60u + 4u + 5u + 60u);
}

}  // namespace
}  // namespace tavrix
