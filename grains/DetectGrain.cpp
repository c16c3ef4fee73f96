// Grain detection: the run, its threshold flood fill and the open boundary
// completion of the Tavrix method. The search itself is in SparseDijkstra.cpp.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/Platform.h"

namespace tavrix {

namespace {

// Callback adaptors for the templated fill: the caller's functions (skipped
// when empty) and the completion stage's own members, without a type-erased
// call per pixel where none is needed.
struct TCallPixel {
  const TDoOnGrain& f;
  void operator()(std::int32_t X, std::int32_t Y, std::int32_t GrainNo) const { f(X, Y, GrainNo); }
};
struct TNoPixel {
  void operator()(std::int32_t, std::int32_t, std::int32_t) const {}
};
struct TCallBoundary {
  const TDoAtBoundary& f;
  void operator()(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
                  std::int32_t Direction, std::int32_t GrainNo) const {
    f(X1, Y1, X2, Y2, Direction, GrainNo);
  }
};
struct TNoBoundary {
  void operator()(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                  std::int32_t) const {}
};

// Calls Body with adaptors for the two caller callbacks.
template <typename TBody>
void WithCallbacks(const TDoOnGrain& OnPixel, const TDoAtBoundary& OnBoundary, TBody&& Body) {
  TCallPixel CallPixel{OnPixel};
  TNoPixel NoPixel;
  TCallBoundary CallBoundary{OnBoundary};
  TNoBoundary NoBoundary;
  if (OnPixel && OnBoundary) {
    Body(CallPixel, CallBoundary);
  } else if (OnPixel) {
    Body(CallPixel, NoBoundary);
  } else if (OnBoundary) {
    Body(NoPixel, CallBoundary);
  } else {
    Body(NoPixel, NoBoundary);
  }
}

template <typename T>
std::size_t BytesOf(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

template <typename T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace

int CompareBoundaryAngle(const TOpenBoundary& A, const TOpenBoundary& B) {
  if (A.angle > B.angle) return -1;
  if (A.angle == B.angle) return 0;
  return 1;
}

// ---------------------------------------------------------------- the ring

void TPixelRing::Reset(std::size_t MinCapacity) {
  if (fSlots.size() < MinCapacity) {
    std::size_t Capacity = 16;
    while (Capacity < MinCapacity) Capacity *= 2;
    fSlots.assign(Capacity, TRingPixel{0, 0});
  }
  fCursor = TCursor{fSlots.data(), fSlots.size() - 1, 0, 0, 0};
}

void TPixelRing::Grow(TCursor& c) {
  const std::size_t Capacity = fSlots.empty() ? 16 : 2 * fSlots.size();
  std::vector<TRingPixel> Larger(Capacity);
  for (std::size_t i = 0; i < c.Count; ++i) Larger[i] = fSlots[(c.Head + i) & c.Mask];
  fSlots.swap(Larger);
  c = TCursor{fSlots.data(), Capacity - 1, 0, c.Count, c.Count};
}

// ------------------------------------------------------------------ the run

TDetectionContext::TDetectionContext(const TEBSDMap& AMap, double AMisAngle, double AMisComplAngle,
                                     TGrainID& AGrainID, TProgress AProgress)
    : Map(AMap),
      GrainID(AGrainID),
      Progress(std::move(AProgress)),
      MisAngle(AMisAngle),
      MisComplAngle(AMisComplAngle),
      fCostAtThreshold(1.0 / (AMisAngle - AMisComplAngle)) {}

void TDetectionContext::Init(bool CornerGraph) {
  XCells = Map.XCells;
  YCells = Map.YCells;
  if (XCells < 0 || YCells < 0)
    throw Error("grain detection: the map size " + std::to_string(XCells) + " x " +
                std::to_string(YCells) + " is negative");
  const std::int64_t Pixels = static_cast<std::int64_t>(XCells) * YCells;
  // Corner indices run to N + XCells and must fit the 32-bit indices.
  if (Pixels + XCells > std::numeric_limits<std::int32_t>::max())
    throw Error("grain detection: the map has more pixels than 2^31 - 1");
  N = static_cast<std::int32_t>(Pixels);
  const std::size_t n = static_cast<std::size_t>(N);
  if (Map.PhaseID.size() < n || Map.MisL.size() < n || Map.MisT.size() < n)
    throw Error("grain detection: the map's arrays are shorter than its " + std::to_string(XCells) +
                " x " + std::to_string(YCells) + " pixels");

  // Sized in steps that let a desktop's messages through: large maps take a
  // while.
  AssignInSteps(GrainID, n, 0, Progress);
  GrainCount = 0;
  BoundariesCompleted = false;
  if (!CornerGraph) return;
  const std::size_t x = static_cast<std::size_t>(XCells);
  // Every pixel's corner free and its edges unmarked, the corners of the row
  // below the map boundary corners.
  std::uint8_t Free = 0;
  TCornerGraph::SetState(Free, kFreeCorner);
  std::uint8_t Boundary = 0;
  TCornerGraph::SetState(Boundary, kBoundaryCorner);
  Corners.clear();
  Corners.reserve(n + x + 1);  // the corners after the pixels need no second array
  AssignInSteps(Corners, n, Free, Progress);
  Corners.resize(n + x + 1, Boundary);
  const TCornerGraph G(Corners);
  for (std::int64_t y = 0; y <= YCells; ++y) {
    G.SetNodeState(static_cast<std::size_t>(y * XCells), kBoundaryCorner);
    G.MarkLeft(static_cast<std::size_t>(y * XCells));
  }
  for (std::size_t i = 0; i < x; ++i) {
    G.SetNodeState(i, kBoundaryCorner);
    G.MarkTop(i);
    G.SetNodeState(n + i, kBoundaryCorner);
    G.MarkTop(n + i);
  }
  G.SetNodeState(n + x, kBoundaryCorner);
  NotePeakBytes();
}

void TDetectionContext::Run(const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary) {
  if (MisComplAngle < MisAngle) CompleteBoundaries();
  WithCallbacks(DoOnGrains, DoAtBoundary,
                [this](auto& OnPixel, auto& OnBoundary) { FinalPass(OnPixel, OnBoundary); });
  NotePeakBytes();
}

template <typename TOnPixel, typename TOnBoundary>
void TDetectionContext::FinalPass(TOnPixel& OnPixel, TOnBoundary& OnBoundary) {
  const std::int32_t* Phase = Map.PhaseID.data();
  std::int32_t* Grains = GrainID.data();
  std::int64_t m = 0;
  for (std::int32_t y = 0; y < YCells; ++y) {
    m += 1;
    if ((m * 10) % YCells == 0) Progress.Post(static_cast<int>((m * 10) / YCells + 90));
    Progress.ProcessMessages();
    Progress.CheckCancel();
    for (std::int32_t x = 0; x < XCells; ++x) {
      const std::int32_t i = x + y * XCells;
      if (Grains[i] != 0 || Phase[i] <= 0) continue;
      CurrentPhase = Phase[i];
      GrainCount += 1;
      if (BoundariesCompleted)
        Fill<true>(x, y, XCells - 1, YCells - 1, Grains, OnPixel, OnBoundary);
      else
        Fill<false>(x, y, XCells - 1, YCells - 1, Grains, OnPixel, OnBoundary);
    }
  }
}

std::size_t TDetectionContext::WorkingBytes() const {
  return BytesOf(Corners) + BytesOf(OpenEdge) + Slots.Bytes() + BytesOf(Touched) +
         BytesOf(Targets) + Heap.Bytes() + BytesOf(OpenBoundaries) + Ring.Bytes();
}

void TDetectionContext::TakeBoundaryMarks(std::vector<std::uint8_t>& Out) {
  const std::size_t n = static_cast<std::size_t>(N);
  if (Corners.size() < n) {
    Out.assign(n, 0);
    return;
  }
  // Bits 0 and 1 of a corner byte are the marks as Out gives them; the final
  // pass is over, so the corner states can go.
  constexpr std::uint8_t Marks = TCornerGraph::kLeftBit | TCornerGraph::kTopBit;
  static_assert(Marks == 3);
  // Through a plain pointer, so that the loop runs in vector registers (a
  // byte written through the vector could be its own data pointer), and in
  // steps that let a desktop's messages through.
  std::uint8_t* corners = Corners.data();
  constexpr std::size_t kStep = std::size_t{16} << 20;
  for (std::size_t from = 0; from < n; from += kStep) {
    const std::size_t to = std::min(n, from + kStep);
    for (std::size_t p = from; p < to; ++p) corners[p] &= Marks;
    Progress.KeepAlive();
  }
  Corners.resize(n);
  Out.swap(Corners);
  Release(Corners);
}

void TDetectionContext::NotePeakBytes() {
  Stats.PeakWorkingBytes = std::max(Stats.PeakWorkingBytes, WorkingBytes());
}

// ----------------------------------------------------------- the flood fill

template <bool Marked>
bool TDetectionContext::Joins(const TFillView& v, std::int32_t c, std::int32_t n,
                              std::int32_t Direction) {
  if (v.Phase[n] != v.CurrentPhase) return false;
  if constexpr (Marked) {
    switch (Direction) {
      case kDirectionAbove:
        return !TCornerGraph::Top(v.Corners[c]);
      case kDirectionRight:
        return !TCornerGraph::Left(v.Corners[n]);
      case kDirectionBelow:
        return !TCornerGraph::Top(v.Corners[n]);
      default:
        return !TCornerGraph::Left(v.Corners[c]);
    }
  } else {
    double m;
    switch (Direction) {
      case kDirectionAbove:
        m = v.MisT[c];
        break;
      case kDirectionRight:
        m = v.MisL[n];
        break;
      case kDirectionBelow:
        m = v.MisT[n];
        break;
      default:
        m = v.MisL[c];
        break;
    }
    // Strict: a misorientation equal to the threshold separates.
    return m < v.MisAngle;
  }
}

TDetectionContext::TFillView TDetectionContext::FillView() const {
  return TFillView{Map.PhaseID.data(), Map.MisL.data(), Map.MisT.data(),
                   Corners.data(),     CurrentPhase,    MisAngle};
}

bool TDetectionContext::Connected(std::int32_t cx, std::int32_t cy, std::int32_t nx,
                                  std::int32_t ny, std::int32_t Direction) const {
  const std::int32_t c = cx + cy * XCells;
  const std::int32_t n = nx + ny * XCells;
  return BoundariesCompleted ? Joins<true>(FillView(), c, n, Direction)
                             : Joins<false>(FillView(), c, n, Direction);
}

template <typename TOnPixel>
void TDetectionContext::AddPixel(std::int32_t x, std::int32_t y, std::int32_t n, std::int32_t Grain,
                                 std::int32_t* Grains, TOnPixel& OnPixel,
                                 TPixelRing::TCursor& Queue) {
  Queue.Push(Ring, x, y);
  Grains[n] = Grain;
  OnPixel(x, y, Grain);
}

template <bool Marked, typename TOnPixel, typename TOnBoundary>
void TDetectionContext::Fill(std::int32_t SeedX, std::int32_t SeedY, std::int32_t MaxX,
                             std::int32_t MaxY, std::int32_t* Grains, TOnPixel& OnPixel,
                             TOnBoundary& OnBoundary) {
  // Locals, not members: every callback call (and every store into Grains)
  // could change members as far as the compiler knows, and would force them
  // to be reloaded on every visit.
  const TFillView View = FillView();
  const std::int32_t Grain = GrainCount;
  const std::int32_t Width = MaxX + 1;
  Platform* const Pump = Progress.Pump();
  Ring.Reset(static_cast<std::size_t>(XCells) + static_cast<std::size_t>(YCells) + 1);
  TPixelRing::TCursor Queue = Ring.Cursor();
  AddPixel(SeedX, SeedY, SeedX + SeedY * Width, Grain, Grains, OnPixel, Queue);
  do {
    if (Pump) Pump->ProcessMessages();
    const TPixelRing::TRingPixel p = Queue.Pop();
    const std::int32_t c = p.x + p.y * Width;
    // A neighbour without a grain joins when connected; one in another
    // grain is reported; one already in this grain is passed over.
    const auto Visit = [&](std::int32_t nx, std::int32_t ny, std::int32_t n,
                           std::int32_t Direction) {
      const std::int32_t g = Grains[n];
      if (g == 0) {
        if (Joins<Marked>(View, c, n, Direction))
          AddPixel(nx, ny, n, Grain, Grains, OnPixel, Queue);
      } else if (g != Grain) {
        OnBoundary(p.x, p.y, nx, ny, Direction, Grain);
      }
    };
    if (p.y + 1 <= MaxY) Visit(p.x, p.y + 1, c + Width, kDirectionBelow);
    if (p.y - 1 >= 0) Visit(p.x, p.y - 1, c - Width, kDirectionAbove);
    if (p.x + 1 <= MaxX) Visit(p.x + 1, p.y, c + 1, kDirectionRight);
    if (p.x - 1 >= 0) Visit(p.x - 1, p.y, c - 1, kDirectionLeft);
  } while (!Queue.IsEmpty());
}

void TDetectionContext::FloodFill(std::int32_t SeedX, std::int32_t SeedY, std::int32_t MaxX,
                                  std::int32_t MaxY, TGrainID& AGrainID, const TDoOnGrain& OnPixel,
                                  const TDoAtBoundary& OnBoundary) {
  WithCallbacks(OnPixel, OnBoundary, [&](auto& Pixel, auto& Boundary) {
    if (BoundariesCompleted)
      Fill<true>(SeedX, SeedY, MaxX, MaxY, AGrainID.data(), Pixel, Boundary);
    else
      Fill<false>(SeedX, SeedY, MaxX, MaxY, AGrainID.data(), Pixel, Boundary);
  });
}

// ------------------------------------------------------ boundary completion

void TDetectionContext::MarkBoundary(std::int32_t X1, std::int32_t Y1, std::int32_t, std::int32_t,
                                     std::int32_t Direction, std::int32_t) {
  const std::size_t i = static_cast<std::size_t>(X1 + Y1 * XCells);
  const std::size_t x = static_cast<std::size_t>(XCells);
  const TCornerGraph G = CornerGraph();
  switch (Direction) {
    case kDirectionAbove:
      G.MarkTop(i);
      G.SetNodeState(i, kBoundaryCorner);
      G.SetNodeState(i + 1, kBoundaryCorner);
      break;
    case kDirectionRight:
      G.MarkLeft(i + 1);
      G.SetNodeState(i + 1, kBoundaryCorner);
      G.SetNodeState(i + x + 1, kBoundaryCorner);
      break;
    case kDirectionBelow:
      G.MarkTop(i + x);
      G.SetNodeState(i + x, kBoundaryCorner);
      G.SetNodeState(i + x + 1, kBoundaryCorner);
      break;
    case kDirectionLeft:
      G.MarkLeft(i);
      G.SetNodeState(i, kBoundaryCorner);
      G.SetNodeState(i + x, kBoundaryCorner);
      break;
    default:
      break;
  }
}

void TDetectionContext::IgnorePixel(std::int32_t, std::int32_t, std::int32_t) const {}

void TDetectionContext::SortOpenBoundaries() {
  const auto sort = [this] {
    std::stable_sort(OpenBoundaries.begin(), OpenBoundaries.end(),
                     [](const TOpenBoundary& A, const TOpenBoundary& B) {
                       return CompareBoundaryAngle(A, B) < 0;
                     });
  };
  // A desktop waits for a long sort with its messages let through; the sort
  // runs on a thread of its own, which touches nothing else.
  if (!Progress.Pump() || OpenBoundaries.size() < (std::size_t{1} << 16)) {
    sort();
    return;
  }
  std::atomic<bool> sorted{false};
  std::exception_ptr failure;
  std::thread sorter;
  try {
    sorter = std::thread([&] {
      try {
        sort();
      } catch (...) {
        failure = std::current_exception();
      }
      sorted.store(true, std::memory_order_release);
      sorted.notify_one();
    });
  } catch (const std::system_error&) {
    sort();
    return;
  }
  while (!sorted.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Progress.KeepAlive();
  }
  sorter.join();
  if (failure) std::rethrow_exception(failure);
}

void TDetectionContext::CompleteBoundaries() {
  const std::int32_t* Phase = Map.PhaseID.data();
  const double* MisL = Map.MisL.data();
  const double* MisT = Map.MisT.data();
  std::int32_t* Grains = GrainID.data();

  // 1. Regions by the plain threshold; every edge between two regions is
  // marked and its corners become boundary corners.
  {
    const auto Ignore = [this](std::int32_t X, std::int32_t Y, std::int32_t GrainNo) {
      IgnorePixel(X, Y, GrainNo);
    };
    const auto Mark = [this](std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
                             std::int32_t Direction, std::int32_t GrainNo) {
      MarkBoundary(X1, Y1, X2, Y2, Direction, GrainNo);
    };
    std::int64_t m = 0;
    for (std::int32_t y = 0; y < YCells; ++y) {
      m += 1;
      if ((m * 10) % YCells == 0) Progress.Post(static_cast<int>((m * 10) / YCells));
      Progress.ProcessMessages();
      Progress.CheckCancel();
      for (std::int32_t x = 0; x < XCells; ++x) {
        const std::int32_t i = x + y * XCells;
        if (Grains[i] != 0) continue;
        CurrentPhase = Phase[i];
        GrainCount += 1;
        Fill<false>(x, y, XCells - 1, YCells - 1, Grains, Ignore, Mark);
      }
    }
  }

  // 2. Region adjacency. Only "does region r touch exactly one other region"
  // is asked, so each region keeps its first neighbour, or kMany once a
  // second one turns up: 4 bytes per region where lists could grow without
  // bound on noisy maps. 0 means no neighbour yet (regions count from 1).
  constexpr std::int32_t kMany = -1;
  std::vector<std::int32_t> RegionNeighbour(static_cast<std::size_t>(GrainCount) + 1, 0);
  {
    const auto Link = [&RegionNeighbour](std::int32_t a, std::int32_t b) {
      std::int32_t& f = RegionNeighbour[static_cast<std::size_t>(a)];
      if (f == 0)
        f = b;
      else if (f != b)
        f = kMany;
    };
    for (std::int32_t y = 0; y < YCells; ++y) {
      Progress.KeepAlive();
      for (std::int32_t x = 0; x < XCells; ++x) {
        const std::int32_t i = x + y * XCells;
        const std::int32_t r = Grains[i];
        if (x < XCells - 1 && Grains[i + 1] != r) {
          Link(r, Grains[i + 1]);
          Link(Grains[i + 1], r);
        }
        if (y < YCells - 1 && Grains[i + XCells] != r) {
          Link(r, Grains[i + XCells]);
          Link(Grains[i + XCells], r);
        }
      }
    }
  }

  // 3. Island release and open boundaries.
  const TCornerGraph G = CornerGraph();
  OpenBoundaries.clear();
  OpenEdge.assign((static_cast<std::size_t>(N) + 3) / 4, 0);
  for (std::int32_t y = 0; y < YCells; ++y) {
    Progress.KeepAlive();
    for (std::int32_t x = 0; x < XCells; ++x) {
      const std::int32_t p = x + y * XCells;
      CurrentPhase = Phase[p];
      if (Phase[p] == 0 && RegionNeighbour[static_cast<std::size_t>(Grains[p])] > 0) {
        // A non-indexed island inside one region: chains may cross it.
        const std::size_t c = static_cast<std::size_t>(p);
        const std::size_t Below = c + static_cast<std::size_t>(XCells);
        if (x > 0 && y > 0) G.SetNodeState(c, kFreeCorner);
        if (x < XCells - 1 && y > 0) G.SetNodeState(c + 1, kFreeCorner);
        if (x > 0 && y < YCells - 1) G.SetNodeState(Below, kFreeCorner);
        if (x < XCells - 1 && y < YCells - 1) G.SetNodeState(Below + 1, kFreeCorner);
      }
      Grains[p] = 0;
      if (Phase[p] != 0) {
        // At the left and top border the edge is marked, so Phase[p - 1] and
        // Phase[p - XCells] are read only inside the map.
        if (MisL[p] >= MisAngle && !G.MisLeft(static_cast<std::size_t>(p)) &&
            Phase[p - 1] == Phase[p]) {
          OpenBoundaries.emplace_back(p + XCells, p, MisL[p]);
          OpenEdge[p / 4] |= static_cast<std::uint8_t>(1u << (2 * (p % 4)));
        }
        if (MisT[p] >= MisAngle && !G.MisTop(static_cast<std::size_t>(p)) &&
            Phase[p - XCells] == Phase[p]) {
          OpenBoundaries.emplace_back(p + 1, p, MisT[p]);
          OpenEdge[p / 4] |= static_cast<std::uint8_t>(2u << (2 * (p % 4)));
        }
      }
    }
  }
  Stats.PeakWorkingBytes =
      std::max(Stats.PeakWorkingBytes, WorkingBytes() + BytesOf(RegionNeighbour));
  Release(RegionNeighbour);

  // 4. Largest misorientation first; equal angles keep their scan order.
  GrainCount = 0;
  SortOpenBoundaries();
  Stats.OpenBoundaries = static_cast<std::int64_t>(OpenBoundaries.size());

  // 5. One search per entry whose edge no earlier chain or close-off marked.
  const std::int64_t Count = static_cast<std::int64_t>(OpenBoundaries.size());
  std::int64_t m = 0;
  for (std::size_t k = 0; k < OpenBoundaries.size(); ++k) {
    m += 1;
    if ((m * 80) % Count == 0) Progress.Post(static_cast<int>((m * 80) / Count + 10));
    Progress.ProcessMessages();
    Progress.CheckCancel();
    const TOpenBoundary& E = OpenBoundaries[k];
    std::uint8_t& Byte = Corners[static_cast<std::size_t>(E.ID)];
    const std::uint8_t Mark = E.Origin - E.ID == 1 ? TCornerGraph::kTopBit : TCornerGraph::kLeftBit;
    if (Byte & Mark) continue;
    Byte |= Mark;
    Stats.Searches += 1;
    if (Search)
      Search(*this, E.ID, E.Origin);
    else
      SparseDijkstra(E.ID, E.Origin);
  }
  NotePeakBytes();

  // 6.
  GrainCount = 0;
  Release(OpenBoundaries);
  Release(OpenEdge);
  Slots.Release();
  SlotsReady = false;
  Release(Touched);
  Release(Targets);
  Heap.Release();
  BoundariesCompleted = true;
}

// ---------------------------------------------------------------- the entry

void DetectGrains(const TEBSDMap& Map, double MisAngle, double MisComplAngle, TGrainID& GrainID,
                  const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary,
                  const TProgress& Progress, const TDetectionOptions& Options) {
  TDetectionContext Run(Map, MisAngle, MisComplAngle, GrainID, Progress);
  struct TReportStats {
    const TDetectionContext& Run;
    TDetectionStats* Stats;
    ~TReportStats() {
      if (Stats) *Stats = Run.GetStats();
    }
  } report{Run, Options.Stats};
  try {
    Run.SetSearch(Options.Search);
    Run.Init(MisComplAngle < MisAngle);
    Run.Run(DoOnGrains, DoAtBoundary);
    if (Options.BoundaryMarks) Run.TakeBoundaryMarks(*Options.BoundaryMarks);
  } catch (const Cancelled&) {
    if (Options.BoundaryMarks) Options.BoundaryMarks->clear();
    throw;
  } catch (...) {
    if (Options.BoundaryMarks) Options.BoundaryMarks->clear();
    // Whatever failed, the caller learns where: the grain being filled.
    throw DetectionError(Run.GetGrainCount(), std::current_exception());
  }
}

void RunDetection(const TEBSDMap& Map, double MisAngle, double MisComplAngle, TGrainID& GrainID,
                  const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary,
                  TWindowHandle handle, const TDetectionOptions& Options) {
  try {
    DetectGrains(Map, MisAngle, MisComplAngle, GrainID, DoOnGrains, DoAtBoundary,
                 TProgress::Desktop(handle), Options);
  } catch (const DetectionError& e) {
    // The caller carries on with what its callbacks saw.
    ShowMessage(e.what());
  }
}

void TEBSDMap::DetectGrain(double MisAngle, double MisComplAngle, TGrainID& GrainID,
                           std::int32_t /*Algo: not read*/, TDoOnGrain DoOnGrains,
                           TDoAtBoundary DoAtBoundary, TWindowHandle handle) {
  RunDetection(*this, MisAngle, MisComplAngle, GrainID, DoOnGrains, DoAtBoundary, handle);
}

}  // namespace tavrix
