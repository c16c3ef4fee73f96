// The Tavrix search: continues one open boundary edge at both ends along the
// cheapest chains of usable pixel edges to boundary corners.
//
// The result must equal, to the bit, a search that sets up fresh arrays over
// every corner for each open boundary. Everything that decides ties is kept:
// only strict improvements count, a lowered cost is pushed as a new heap entry
// (stale entries are dropped when popped), the heap's pop order, targets
// appended on every improvement and the earlier of two equal scores winning.
// What differs is bookkeeping: the per-corner state lives for the whole run
// and only the slots the last search touched are put back.
#include <string>

#include "grains/DetectionContext.h"
#include "platform/Errors.h"

namespace tavrix {

namespace {

// "No path yet": the double nearest 1.7e308.
constexpr double kFar = TSearchSlots::kFar;

// Codes in the low bits of PredSide: the step from a corner back to its
// predecessor. 0 means the corner has no path in this search.
constexpr std::uint8_t kStepLeft = 1;   // predecessor is v - 1
constexpr std::uint8_t kStepUp = 2;     // v - XCells
constexpr std::uint8_t kStepRight = 3;  // v + 1
constexpr std::uint8_t kStepDown = 4;   // v + XCells
constexpr std::uint8_t kPredMask = 7;
constexpr std::uint8_t kSideTrue = 8;

}  // namespace

void TSearchSlots::Prepare(std::size_t Corners) {
  Release();
  fDirectory.assign((Corners + kPage - 1) / kPage, nullptr);
  fSearch = 1;
}

TSearchSlots::TSlot* TSearchSlots::Take(std::size_t Page) {
  if (fFree.empty()) {
    // A new page: tag 0 belongs to no search.
    fPages.push_back(std::make_unique<TSlot[]>(kPage));
    fFree.push_back(fPages.size() - 1);
  }
  const std::size_t p = fFree.back();
  fFree.pop_back();
  fUsed.push_back(Page);
  fUsed.push_back(p);
  return fPages[p].get();
}

void TSearchSlots::NextSearch() {
  for (std::size_t k = 0; k < fUsed.size(); k += 2) {
    fDirectory[fUsed[k]] = nullptr;
    fFree.push_back(fUsed[k + 1]);
  }
  fUsed.clear();
  if (++fSearch == (1u << 24)) {  // the numbers start again: old tags must not match
    for (const auto& page : fPages)
      for (std::size_t k = 0; k < kPage; ++k) page[k].Tag = 0;
    fSearch = 1;
  }
}

void TSearchSlots::Release() {
  std::vector<TSlot*>().swap(fDirectory);
  std::vector<std::unique_ptr<TSlot[]>>().swap(fPages);
  std::vector<std::size_t>().swap(fFree);
  std::vector<std::size_t>().swap(fUsed);
}

void TDetectionContext::PrepareSearch() {
  Slots.Prepare(static_cast<std::size_t>(N) + static_cast<std::size_t>(XCells) + 1);
  SlotsReady = true;
  Touched.clear();
  Targets.clear();
  // The heap starts with the low 16 bits of the pixel count as its size and
  // grows when that is too small; its storage is reused by every search.
  Heap.Create(static_cast<std::uint32_t>(N) % 65536u);
}

void TDetectionContext::Relax(std::int32_t u, std::int32_t v, double w, bool side) {
  const TSearchSlots::TSlot& from = Slots.At(u);
  const double d = from.Dist + w;
  const std::int32_t hops = from.Hops + 1;
  TSearchSlots::TSlot& to = Slots.At(v);
  // Only a strict improvement counts (equal cost keeps the first path and its
  // side). Written as "not less" so that a NaN cost never counts either.
  if (!(d < to.Dist)) return;
  if ((TSearchSlots::PredSide(to) & kPredMask) == 0) Touched.push_back(v);
  to.Dist = d;
  to.Hops = hops;
  std::uint8_t Step;
  const std::int32_t Offset = u - v;
  if (Offset == -1)
    Step = kStepLeft;
  else if (Offset == 1)
    Step = kStepRight;
  else if (Offset < 0)
    Step = kStepUp;
  else
    Step = kStepDown;
  TSearchSlots::SetPredSide(to, static_cast<std::uint8_t>(Step | (side ? kSideTrue : 0)));
  const std::uint8_t State = TCornerGraph::State(Corners[static_cast<std::size_t>(v)]);
  if (State == kBoundaryCorner)
    Targets.push_back(v);
  else if (State == kFreeCorner)
    Heap.Push(MakeVertice(v, side, d));
}

void TDetectionContext::SparseDijkstra(std::int32_t A, std::int32_t B) {
  if (!SlotsReady) PrepareSearch();
  const std::int32_t X = XCells;
  const double* MisL = Map.MisL.data();
  const double* MisT = Map.MisT.data();
  const std::size_t a = static_cast<std::size_t>(A);
  const std::size_t b = static_cast<std::size_t>(B);

  // 1. The two ends start at cost 0, each the other's predecessor.
  if (B - A != 1 && B - A != X)
    throw Error("grain detection: corners " + std::to_string(A) + " and " + std::to_string(B) +
                " do not share an edge");
  TSearchSlots::TSlot& slotA = Slots.At(A);
  TSearchSlots::SetPredSide(slotA, B - A == 1 ? kStepRight : kStepDown);
  slotA.Dist = 0;
  TSearchSlots::TSlot& slotB = Slots.At(B);
  TSearchSlots::SetPredSide(slotB, B - A == 1 ? kStepLeft : kStepUp);
  slotB.Dist = 0;
  Touched.push_back(A);
  Touched.push_back(B);

  // 2. A boundary corner at an end is a target already; a free one is
  // searched from. A free start corner keeps side false (the close-off rule
  // sees it so).
  const TCornerGraph G = CornerGraph();
  if (G.NodeState(a) == kBoundaryCorner) {
    Targets.push_back(A);
    TSearchSlots::TSlot& s = Slots.At(A);
    TSearchSlots::SetPredSide(s, TSearchSlots::PredSide(s) | kSideTrue);
  } else if (G.NodeState(a) == kFreeCorner) {
    Heap.Push(MakeVertice(A, true, 0));
  }
  if (G.NodeState(b) == kBoundaryCorner)
    Targets.push_back(B);
  else if (G.NodeState(b) == kFreeCorner)
    Heap.Push(MakeVertice(B, false, 0));

  // 3. Every free corner reachable through usable edges is expanded;
  // boundary corners are reached but never expanded.
  // EdgeCost with the run's constants in registers (the stores into Dist
  // could otherwise alias them).
  const double High = MisAngle;
  const double Low = MisComplAngle;
  const double Shift = fCostAtThreshold;
  const auto Usable = [Low](double m) { return m > Low || m == kNoNeighbour; };
  const auto Cost = [High, Low, Shift](double m) {
    if (m > High) return 0.0;
    if (m == kNoNeighbour) return 0.0;
    return 1.0 / (m - Low) - Shift;
  };
  while (!Heap.IsEmpty()) {
    const TVertice e = Heap.Pop();
    const std::int32_t u = e.ID;
    if (e.dist > Slots.At(u).Dist) continue;  // stale
    Stats.CornersExpanded += 1;
    const std::int32_t x = u % X;
    const std::int32_t y = u / X;
    if (x != 0) {
      const double m = MisT[u - 1];
      if (Usable(m)) Relax(u, u - 1, Cost(m), e.direction);
    }
    if (y != 0) {
      const double m = MisL[u - X];
      if (Usable(m)) Relax(u, u - X, Cost(m), e.direction);
    }
    // The right border's corners share the left border's indices: never
    // stepped to, so no chain ends on the right border.
    if (x != X - 1) {
      const double m = MisT[u];
      if (Usable(m)) Relax(u, u + 1, Cost(m), e.direction);
    }
    if (y != YCells) {
      const double m = MisL[u];
      if (Usable(m)) Relax(u, u + X, Cost(m), e.direction);
    }
  }

  // 5. On each side the target of least cost per corner; the earlier of two
  // equal scores wins.
  std::int32_t BestTrue = -1;
  std::int32_t BestFalse = -1;
  double ScoreTrue = kFar;
  double ScoreFalse = kFar;
  for (const std::int32_t t : Targets) {
    const TSearchSlots::TSlot& s = Slots.At(t);
    const double Score = s.Dist / static_cast<double>(s.Hops);
    if (TSearchSlots::PredSide(s) & kSideTrue) {
      if (Score < ScoreTrue) {
        ScoreTrue = Score;
        BestTrue = t;
      }
    } else if (Score < ScoreFalse) {
      ScoreFalse = Score;
      BestFalse = t;
    }
  }

  if (BestTrue == -1 || BestFalse == -1) {
    CloseOff(BestTrue == -1, BestFalse == -1);
  } else {
    DrawChain(BestTrue, B);
    DrawChain(BestFalse, A);
  }

  // Every slot of this search reads as new for the next.
  Stats.CornersReached += static_cast<std::int64_t>(Touched.size());
  Slots.NextSearch();
  Touched.clear();
  Targets.clear();
  Heap.Clear();
}

// 6. One side reached no boundary corner: nothing is drawn, and every later
// open boundary whose two corners were reached on a failed side is marked
// without a search of its own. Entries at unreached corners cannot qualify,
// so only the reached corners are looked at. "Later" needs no test: the
// current entry and every one before it are marked already (processing marks
// each entry's edge before its search, or skips it because it is marked), so
// marking them again changes nothing.
void TDetectionContext::CloseOff(bool FailedTrue, bool FailedFalse) {
  const TCornerGraph G = CornerGraph();
  const auto Consider = [&](std::int32_t ID, std::int32_t Origin) {
    const std::uint8_t o = TSearchSlots::PredSide(Slots.At(Origin));
    if ((o & kPredMask) == 0) return;
    const bool s1 = (TSearchSlots::PredSide(Slots.At(ID)) & kSideTrue) != 0;
    const bool s2 = (o & kSideTrue) != 0;
    if (!((FailedTrue && s1 && s2) || (FailedFalse && !s1 && !s2))) return;
    if (Origin - ID == XCells)
      G.MarkLeft(static_cast<std::size_t>(ID));
    else
      G.MarkTop(static_cast<std::size_t>(ID));
  };
  for (const std::int32_t c : Touched) {
    if (c >= N) continue;
    const unsigned Bits = (OpenEdge[static_cast<std::size_t>(c) / 4] >> (2 * (c % 4))) & 3u;
    if (Bits & 1u) Consider(c, c + XCells);
    if (Bits & 2u) Consider(c, c + 1);
  }
}

// 7. Walks back from a best corner to the far end of the open boundary edge,
// marking every edge and making every corner a boundary corner.
void TDetectionContext::DrawChain(std::int32_t From, std::int32_t To) {
  const std::int32_t X = XCells;
  const TCornerGraph G = CornerGraph();
  std::int32_t Cur = From;
  while (Cur != To) {
    const std::size_t c = static_cast<std::size_t>(Cur);
    G.SetNodeState(c, kBoundaryCorner);
    std::int32_t Pred;
    switch (TSearchSlots::PredSide(Slots.At(Cur)) & kPredMask) {
      case kStepLeft:
        Pred = Cur - 1;
        break;
      case kStepUp:
        Pred = Cur - X;
        break;
      case kStepRight:
        Pred = Cur + 1;
        break;
      case kStepDown:
        Pred = Cur + X;
        break;
      default:
        throw Error("grain detection: a chain runs through a corner without a path");
    }
    const std::int32_t d = Cur - Pred;
    if (d == 1)
      G.MarkTop(c - 1);
    else if (d == -1)
      G.MarkTop(c);
    else if (d == X)
      G.MarkLeft(c - static_cast<std::size_t>(X));
    else if (d == -X)
      G.MarkLeft(c);
    Cur = Pred;
  }
}

}  // namespace tavrix
