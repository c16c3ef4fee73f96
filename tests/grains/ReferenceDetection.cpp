/*
 * Gives slow, literal versions of two detection steps for the tests to compare against.
 * ReferenceSparseDijkstra runs one shortest-path search over the corner graph of a
 * TDetectionContext, seeded at both corners of one open boundary edge. It either marks the
 * cheapest path from each end to a corner in state 0 or, when one end finds none, marks later open
 * boundary edges whose corners were reached from the failing side. ReferencePlainDetection numbers
 * grains by a breadth-first flood fill over the pixel grid and reports each pixel, and each
 * contact with an earlier grain, through the two callbacks.
 */
#include "tests/grains/ReferenceDetection.h"

#include <deque>
#include <vector>

#include "grains/BinaryHeap.h"

namespace tavrix::test {

namespace {

// Orders heap entries by distance alone; side and corner play no part.
struct TRefCmp {
  bool operator()(const TVertice& A, const TVertice& B) const { return A.dist < B.dist; }
};
// Two heap entries count as equal when they name the same corner, whatever their distance or side.
struct TRefEqul {
  bool operator()(const TVertice& A, const TVertice& B) const { return A.ID == B.ID; }
};

}  // namespace

void ReferenceSparseDijkstra(TDetectionContext& Run, std::int32_t A, std::int32_t B) {
  const TEBSDMap& Map = Run.GetMap();
  const std::int32_t XCells = Map.XCells;
  const std::int32_t YCells = Map.YCells;
  const std::int32_t N = XCells * YCells;
  const auto& MisL = Map.MisL;
  const auto& MisT = Map.MisT;
  const TCornerGraph Graph = Run.CornerGraph();
  // As used below, NodeState 0 marks a corner that ends a search and 2 one the search may pass
  // through; a corner with any other state is neither queued nor taken as a target.
  const auto NodeState = [&Graph](std::int32_t c) {
    return Graph.NodeState(static_cast<std::size_t>(c));
  };
  const auto MarkLeft = [&Graph](std::int32_t p) { Graph.MarkLeft(static_cast<std::size_t>(p)); };
  const auto MarkTop = [&Graph](std::int32_t p) { Graph.MarkTop(static_cast<std::size_t>(p)); };
  const double MisAngle = Run.GetMisAngle();
  const double MisComplAngle = Run.GetMisComplAngle();

  // Edges above MisAngle, or with the value -1, cost nothing; others cost 1/(m - MisComplAngle) -
  // 1/(MisAngle - MisComplAngle), which is 0 at m = MisAngle and grows without bound as m falls
  // towards MisComplAngle. With MisAngle 15 and MisComplAngle 5, m = 10 costs 1/5 - 1/10 = 0.1.
  const auto EdgeCost = [&](double m) {
    if (m > MisAngle) return 0.0;
    if (m == -1.0) return 0.0;
    return 1.0 / (m - MisComplAngle) - 1.0 / (MisAngle - MisComplAngle);
  };

  // 1.
  const std::size_t Slots = static_cast<std::size_t>(N) + static_cast<std::size_t>(XCells) + 1;
  // One slot per corner index x + y * XCells, with x below XCells and y up to YCells; 1.7e308
  // stands for not yet reached.
  std::vector<double> Dist(Slots, 1.7e308);
  // Hops counts the corners on the path with the seed included, so a corner k steps from A or B
  // has k + 1 and the score below never divides by zero.
  std::vector<std::int32_t> Hops(Slots, 1);
  std::vector<std::int32_t> Pred(Slots, -1);
  std::vector<bool> Side(Slots, false);
  std::vector<std::int32_t> Targets;
  Dist[A] = 0;
  Dist[B] = 0;
  // Each seed's predecessor is the other, so a walk back through Pred from either side crosses the
  // edge A - B itself before it stops.
  Pred[A] = B;
  Pred[B] = A;
  TBinaryHeap<TVertice, TRefCmp, TRefEqul> Heap;
  Heap.Create(static_cast<std::uint32_t>(N) % 65536u);

  // 2.
  if (NodeState(A) == 0) {
    // A seed already in state 0 is a finished target at distance 0 and is never expanded; Side
    // true marks everything found from A.
    Targets.push_back(A);
    Side[A] = true;
  } else if (NodeState(A) == 2) {
    Heap.Push(MakeVertice(A, true, 0));
  }
  if (NodeState(B) == 0) {
    // B's side stays false by the vector's default, so its target counts for the false side.
    Targets.push_back(B);
  } else if (NodeState(B) == 2) {
    Heap.Push(MakeVertice(B, false, 0));
  }

  // 4.
  const auto Relax = [&](std::int32_t u, std::int32_t v, double w, bool side) {
    // Only a strict improvement is taken, so an equal distance keeps the first predecessor found.
    // A corner may enter Targets or the heap once per improvement.
    if (!(Dist[u] + w < Dist[v])) return;
    Dist[v] = Dist[u] + w;
    Hops[v] = Hops[u] + 1;
    Pred[v] = u;
    Side[v] = side;
    if (NodeState(v) == 0)
      Targets.push_back(v);
    else if (NodeState(v) == 2)
      Heap.Push(MakeVertice(v, side, Dist[v]));
  };

  // 3.
  const auto Usable = [&](double m) { return m > MisComplAngle || m == -1.0; };
  // Edges at or below MisComplAngle cannot be crossed unless their value is -1. Stale heap
  // entries, whose distance exceeds the one now recorded, are skipped.
  while (!Heap.IsEmpty()) {
    const TVertice e = Heap.Pop();
    const std::int32_t u = e.ID;
    if (e.dist > Dist[u]) continue;
    // The four neighbours read MisT for a step across columns and MisL for a step across rows,
    // each edge stored at the smaller of its two corner indices.
    const std::int32_t x = u % XCells;
    const std::int32_t y = u / XCells;
    if (x != 0 && Usable(MisT[u - 1])) Relax(u, u - 1, EdgeCost(MisT[u - 1]), e.direction);
    if (y != 0 && Usable(MisL[u - XCells]))
      Relax(u, u - XCells, EdgeCost(MisL[u - XCells]), e.direction);
    if (x != XCells - 1 && Usable(MisT[u])) Relax(u, u + 1, EdgeCost(MisT[u]), e.direction);
    // Rows run from 0 to YCells, one more than the pixel rows, while columns stop at XCells - 1.
    if (y != YCells && Usable(MisL[u])) Relax(u, u + XCells, EdgeCost(MisL[u]), e.direction);
  }

  // 5.
  Heap.Create(0);
  std::int32_t BestTrue = -1, BestFalse = -1;
  double ScoreTrue = 1.7e308, ScoreFalse = 1.7e308;
  for (const std::int32_t t : Targets) {
    // The score is the mean cost per corner: a target reached at cost 0.3 over two steps (Hops 3)
    // scores 0.1. Duplicates in Targets carry the final Dist and score alike, and only a strictly
    // lower score replaces the best.
    const double s = Dist[t] / static_cast<double>(Hops[t]);
    if (Side[t] && s < ScoreTrue) {
      ScoreTrue = s;
      BestTrue = t;
    }
    if (!Side[t] && s < ScoreFalse) {
      ScoreFalse = s;
      BestFalse = t;
    }
  }

  // 6.
  if (BestTrue == -1 || BestFalse == -1) {
    // With no target on one side no path is marked. Instead, the open boundaries listed after the
    // entry for A - B are scanned, and each one whose two corners were both reached from the
    // failing side gets its edge marked.
    bool PastCurrent = false;
    for (const TOpenBoundary& E : Run.GetOpenBoundaries()) {
      if (!PastCurrent) {
        PastCurrent = E.ID == A && E.Origin == B;
        continue;
      }
      if (Pred[E.ID] == -1 || Pred[E.Origin] == -1) continue;
      const bool FailedTrue = BestTrue == -1 && Side[E.ID] && Side[E.Origin];
      const bool FailedFalse = BestFalse == -1 && !Side[E.ID] && !Side[E.Origin];
      if (!FailedTrue && !FailedFalse) continue;
      // An edge whose Origin lies one row below its ID is marked with MarkLeft at the ID; any
      // other is marked with MarkTop.
      if (E.Origin - E.ID == XCells)
        MarkLeft(E.ID);
      else
        MarkTop(E.ID);
    }
    return;
  }

  // 7.
  const auto MarkEdge = [&](std::int32_t Cur) {
    // d tells from which neighbour Cur was reached, and the crossed edge is marked at its smaller
    // index: MarkTop for a step across columns, MarkLeft for one across rows. For d = 1 the edge
    // lies between Cur - 1 and Cur.
    const std::int32_t d = Cur - Pred[Cur];
    if (d == 1)
      MarkTop(Cur - 1);
    else if (d == -1)
      MarkTop(Cur);
    else if (d == XCells)
      MarkLeft(Cur - XCells);
    else if (d == -XCells)
      MarkLeft(Cur);
  };
  // The true side grew from A, so the walk from BestTrue reaches A and then, through Pred[A] = B,
  // marks the edge A - B before stopping at B. Every corner passed is set to state 0; if A was
  // itself the target, only that one edge is marked.
  for (std::int32_t Cur = BestTrue; Cur != B; Cur = Pred[Cur]) {
    Graph.SetNodeState(static_cast<std::size_t>(Cur), 0);
    MarkEdge(Cur);
  }
  // Likewise from BestFalse back through B to A, which marks A - B a second time.
  for (std::int32_t Cur = BestFalse; Cur != A; Cur = Pred[Cur]) {
    Graph.SetNodeState(static_cast<std::size_t>(Cur), 0);
    MarkEdge(Cur);
  }
}

// Grains are numbered from 1 in row-major order of their first pixel; pixels with PhaseID 0 or
// below get no number and are never reported.
void ReferencePlainDetection(const TEBSDMap& Map, double MisAngle, TGrainID& GrainID,
                             const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary) {
  const std::int32_t XCells = Map.XCells;
  const std::int32_t YCells = Map.YCells;
  GrainID.assign(static_cast<std::size_t>(XCells) * static_cast<std::size_t>(YCells), 0);
  std::int32_t GrainCount = 0;
  std::int32_t Phase = 0;

  // Two neighbours join when they share the current grain's phase and the value on the edge
  // between them is below MisAngle. MisT[p] holds the edge from p to the pixel above and MisL[p]
  // the edge to its left, so the step up (Direction 1) reads the current pixel's MisT and the step
  // down (3) reads the neighbour's.
  const auto Connected = [&](std::int32_t c, std::int32_t n, std::int32_t Direction) {
    if (Map.PhaseID[n] != Phase) return false;
    double m = 0;
    if (Direction == 1) m = Map.MisT[c];
    if (Direction == 2) m = Map.MisL[n];
    if (Direction == 3) m = Map.MisT[n];
    if (Direction == 4) m = Map.MisL[c];
    return m < MisAngle;
  };

  for (std::int32_t y = 0; y < YCells; ++y) {
    for (std::int32_t x = 0; x < XCells; ++x) {
      if (GrainID[x + y * XCells] != 0 || Map.PhaseID[x + y * XCells] <= 0) continue;
      Phase = Map.PhaseID[x + y * XCells];
      GrainCount += 1;
      std::deque<std::pair<std::int32_t, std::int32_t>> Queue;
      const auto AddPixel = [&](std::int32_t px, std::int32_t py) {
        Queue.emplace_back(px, py);
        // GrainID is set when a pixel is queued, not when it is taken, so no pixel is queued
        // twice; DoOnGrains sees pixels in queue order.
        GrainID[px + py * XCells] = GrainCount;
        if (DoOnGrains) DoOnGrains(px, py, GrainCount);
      };
      AddPixel(x, y);
      while (!Queue.empty()) {
        const auto [cx, cy] = Queue.front();
        Queue.pop_front();
        const struct {
          std::int32_t dx, dy, Direction;
        } Steps[] = {{0, 1, 3}, {0, -1, 1}, {1, 0, 2}, {-1, 0, 4}};
        for (const auto& s : Steps) {
          const std::int32_t nx = cx + s.dx;
          const std::int32_t ny = cy + s.dy;
          if (nx < 0 || nx >= XCells || ny < 0 || ny >= YCells) continue;
          const std::int32_t g = GrainID[nx + ny * XCells];
          // A neighbour already numbered by an earlier grain is reported as a boundary. An
          // unnumbered neighbour that fails to connect is not reported here; it reports the
          // contact from its own side once its grain is filled, so each contact comes only from
          // the later grain.
          if (g == 0) {
            if (Connected(cx + cy * XCells, nx + ny * XCells, s.Direction)) AddPixel(nx, ny);
          } else if (g != GrainCount && DoAtBoundary) {
            DoAtBoundary(cx, cy, nx, ny, s.Direction, GrainCount);
          }
        }
      }
    }
  }
}

}  // namespace tavrix::test
