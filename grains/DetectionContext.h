// The working state of one grain detection run and its steps: the threshold
// flood fill, the open boundary completion of the Tavrix method and its
// shortest-path search over the corner graph of the pixel grid.
//
// TEBSDMap::DetectGrain is the public entry; this header exists so that tests
// and benchmarks can drive single steps, swap in another search and read the
// run's state and counters through the accessors of TDetectionContext.
//
// Corner graph: corner (x, y) is the top-left corner of pixel (x, y) and has
// the index x + y * XCells for x = 0 .. XCells-1 and y = 0 .. YCells; the
// bottom-right map corner is N + XCells; a right-border corner (XCells, y)
// shares the index of the left-border corner (0, y+1). The top edge of pixel
// p joins corners p and p+1, its left edge corners p and p + XCells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "grains/BinaryHeap.h"
#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/Platform.h"
#include "platform/Progress.h"

namespace tavrix {

// Corner states in NodeState.
inline constexpr std::uint8_t kBoundaryCorner = 0;  // border, boundary or drawn chain
inline constexpr std::uint8_t kFreeCorner = 2;      // a chain may pass through

// The corner graph of a run: MisLeft, MisTop and NodeState in one byte per
// index, bit 0 MisLeft[i], bit 1 MisTop[i] and bits 2-3 NodeState[i], so
// that a run holds one byte per corner instead of three. The indices mean
// what the layout above says: MisTop[p] is the top edge of pixel p, N + x
// the bottom edge of pixel (x, YCells-1); MisLeft[p] the left edge of p,
// (y+1) * XCells also the right edge of row y's last pixel; NodeState[c] the
// state of corner c. Length N + XCells + 1; the bits no array had (MisLeft
// past N, MisTop at N + XCells) stay 0. A view of the run's bytes.
class TCornerGraph {
 public:
  static constexpr std::uint8_t kLeftBit = 1;
  static constexpr std::uint8_t kTopBit = 2;
  static constexpr int kStateShift = 2;
  static constexpr std::uint8_t kStateBits = 3 << kStateShift;

  // The same readings of one byte.
  static bool Left(std::uint8_t b) { return (b & kLeftBit) != 0; }
  static bool Top(std::uint8_t b) { return (b & kTopBit) != 0; }
  static std::uint8_t State(std::uint8_t b) {
    return static_cast<std::uint8_t>((b & kStateBits) >> kStateShift);
  }
  static void SetState(std::uint8_t& b, std::uint8_t s) {
    b = static_cast<std::uint8_t>((b & ~kStateBits) | (s << kStateShift));
  }

  explicit TCornerGraph(std::span<std::uint8_t> ABytes) : Bytes(ABytes) {}
  bool MisLeft(std::size_t i) const { return Left(Bytes[i]); }
  bool MisTop(std::size_t i) const { return Top(Bytes[i]); }
  std::uint8_t NodeState(std::size_t i) const { return State(Bytes[i]); }
  void MarkLeft(std::size_t i) const { Bytes[i] |= kLeftBit; }
  void MarkTop(std::size_t i) const { Bytes[i] |= kTopBit; }
  void SetNodeState(std::size_t i, std::uint8_t s) const { SetState(Bytes[i], s); }

  std::span<std::uint8_t> Bytes;
};

// A heap entry of the search: corner ID reached with path cost dist from the
// open boundary's ID corner (direction true) or its Origin corner (false).
struct TVertice {
  double dist;
  std::int32_t ID;
  bool direction;
};

inline TVertice MakeVertice(std::int32_t ID, bool direction, double dist) {
  return TVertice{dist, ID, direction};
}

// One pixel edge that is a boundary by its misorientation but lies inside one
// region. ID is the pixel whose top or left edge it is (also the edge's first
// corner); Origin the second corner: ID + 1 for a top edge, ID + XCells for a
// left edge. angle in radians.
class TOpenBoundary {
 public:
  TOpenBoundary(std::int32_t MyOrigin, std::int32_t myID, double myAngle)
      : Origin(MyOrigin), ID(myID), angle(myAngle) {}
  std::int32_t Origin;
  std::int32_t ID;
  double angle;
};

// -1 when A.angle > B.angle, 0 when equal, +1 otherwise: the order of
// OpenBoundaries, largest misorientation first.
int CompareBoundaryAngle(const TOpenBoundary& A, const TOpenBoundary& B);

// Counters of one run, for benchmarks and tests. Counting costs a few
// increments per search, nothing per pixel.
struct TDetectionStats {
  std::int64_t OpenBoundaries = 0;   // entries of OpenBoundaries
  std::int64_t Searches = 0;         // SparseDijkstra calls
  std::int64_t CornersReached = 0;   // corners given a path, summed over searches
  std::int64_t CornersExpanded = 0;  // heap entries taken and expanded
  std::size_t PeakWorkingBytes = 0;  // largest working memory held by the run
};

class TDetectionContext;

// The per-corner state of the searches of one run: the cost of the path
// found to a corner, its length in edges, and its step back and side. Only
// the corners near a search hold memory: corners come in pages, a page is
// taken from a pool when a search first touches one of its corners and
// goes back when the search ends, so the state needs memory for the largest
// single search, not for the map. Each slot carries the number of the search
// that wrote it; a slot of another search reads as the initial state
// (cost 1.7e308, length 1, no step back, side false), so no page is ever
// cleared between searches.
class TSearchSlots {
 public:
  struct TSlot {
    double Dist;
    std::int32_t Hops;
    std::uint32_t Tag;  // the search number << 8 | PredSide
  };
  static constexpr double kFar = 1.7e308;

  // Slots for corners 0 .. Corners - 1, all in their initial state.
  void Prepare(std::size_t Corners);
  // Every slot back to its initial state, the pages back to the pool.
  void NextSearch();
  // Gives up every page.
  void Release();

  // Corner c's slot, in its initial state when this search has not written
  // it.
  TSlot& At(std::int32_t c) {
    TSlot*& page = fDirectory[static_cast<std::size_t>(c) >> kPageBits];
    if (!page) page = Take(static_cast<std::size_t>(c) >> kPageBits);
    TSlot& slot = page[static_cast<std::size_t>(c) & (kPage - 1)];
    if ((slot.Tag >> 8) != fSearch) slot = TSlot{kFar, 1, fSearch << 8};
    return slot;
  }
  static std::uint8_t PredSide(const TSlot& s) { return static_cast<std::uint8_t>(s.Tag & 0xFF); }
  static void SetPredSide(TSlot& s, std::uint8_t v) { s.Tag = (s.Tag & ~0xFFu) | v; }

  std::size_t Bytes() const {
    return fDirectory.capacity() * sizeof(TSlot*) + fPages.size() * kPage * sizeof(TSlot) +
           (fUsed.capacity() + fFree.capacity()) * sizeof(std::size_t);
  }

 private:
  static constexpr int kPageBits = 9;
  static constexpr std::size_t kPage = std::size_t{1} << kPageBits;
  TSlot* Take(std::size_t Page);

  std::vector<TSlot*> fDirectory;                // per page of corners: its slots or null
  std::vector<std::unique_ptr<TSlot[]>> fPages;  // every page made
  std::vector<std::size_t> fFree;                // indices into fPages not in use
  std::vector<std::size_t> fUsed;                // (directory entry, page) of this search
  std::uint32_t fSearch = 1;                     // 24 bits
};

// Replaces the production search of a run (tests: the literal reference).
// Called with the open boundary's ID and Origin corners.
using TSearchHook = std::function<void(TDetectionContext& Run, std::int32_t A, std::int32_t B)>;

struct TDetectionOptions {
  TSearchHook Search;                // empty: the production search
  TDetectionStats* Stats = nullptr;  // filled at the end of the run when set
  // When set, receives the edges marked as boundaries once the completion
  // stage is over: one byte per pixel, bit 0 its left edge, bit 1 its top
  // edge (border edges included). All 0 after a plain threshold run, empty
  // after a run that failed or was cancelled. Costs nothing when not set.
  std::vector<std::uint8_t>* BoundaryMarks = nullptr;
};

// The whole detection of TEBSDMap::DetectGrain with optional test hooks.
// Whatever fails inside the run (a callback's error included) is raised as
// DetectionError with the grain counter of the moment, GrainID left as far as
// it was filled; a set cancel flag raises Cancelled (checked once per row and
// once per open boundary).
void DetectGrains(const TEBSDMap& Map, double MisAngle, double MisComplAngle, TGrainID& GrainID,
                  const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary,
                  const TProgress& Progress, const TDetectionOptions& Options = {});

// The desktop's DetectGrains: progress posted to handle (0: none) with the
// messages pumped. Never raises: a failure shows kDetectionErrorText +
// GrainCount in a message box and returns.
void RunDetection(const TEBSDMap& Map, double MisAngle, double MisComplAngle, TGrainID& GrainID,
                  const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary,
                  TWindowHandle handle, const TDetectionOptions& Options = {});

// The flood fill's FIFO of pixels whose neighbours are still to be visited.
// Starts with room for XCells + YCells + 1 pixels (the breadth-first front of
// ordinary grains) and doubles when full, keeping the order, so no pixel is
// lost however wide a grain's front grows. A fill works on a copy of the
// cursor so that the indices stay in registers across its callbacks.
class TPixelRing {
 public:
  struct TRingPixel {
    std::int32_t x, y;
  };
  // Where the pixels are and which of them are queued.
  struct TCursor {
    TRingPixel* Slots;
    std::size_t Mask;   // capacity - 1 (a power of two)
    std::size_t Head;   // next to read
    std::size_t Tail;   // next to write
    std::size_t Count;  // queued
    bool IsEmpty() const { return Count == 0; }
    void Push(TPixelRing& Ring, std::int32_t x, std::int32_t y) {
      if (Count == Mask + 1) Ring.Grow(*this);
      Slots[Tail] = TRingPixel{x, y};
      Tail = (Tail + 1) & Mask;
      ++Count;
    }
    // The oldest pixel; the ring must not be empty.
    TRingPixel Pop() {
      const TRingPixel p = Slots[Head];
      Head = (Head + 1) & Mask;
      --Count;
      return p;
    }
  };

  // Empties the ring and makes room for at least MinCapacity pixels.
  void Reset(std::size_t MinCapacity);
  // A cursor on the empty ring; valid until the next Reset.
  TCursor Cursor() const { return fCursor; }

  // The same through the ring's own cursor.
  bool IsEmpty() const { return fCursor.IsEmpty(); }
  void Push(std::int32_t x, std::int32_t y) { fCursor.Push(*this, x, y); }
  TRingPixel Pop() { return fCursor.Pop(); }
  std::size_t Capacity() const { return fSlots.size(); }
  std::size_t Bytes() const { return fSlots.capacity() * sizeof(TRingPixel); }

 private:
  // Doubles the storage behind c, the queued pixels first and in order.
  void Grow(TCursor& c);
  std::vector<TRingPixel> fSlots;
  TCursor fCursor{nullptr, 0, 0, 0, 0};
};

class TDetectionContext {
 public:
  // Binds the run to Map and the caller's GrainID; allocates nothing.
  // Angles in radians.
  TDetectionContext(const TEBSDMap& AMap, double AMisAngle, double AMisComplAngle,
                    TGrainID& AGrainID, TProgress AProgress);
  // The same, reporting to the desktop window handle (0: none).
  TDetectionContext(const TEBSDMap& AMap, double AMisAngle, double AMisComplAngle,
                    TGrainID& AGrainID, TWindowHandle AHandle)
      : TDetectionContext(AMap, AMisAngle, AMisComplAngle, AGrainID, TProgress::Desktop(AHandle)) {}

  // Step 1 of a run: checks the map's arrays (raises Error when they are too
  // short for XCells x YCells) and sizes GrainID to N, all 0. With
  // CornerGraph it also gives the corner graph its initial values: every
  // border corner a boundary corner, every border edge marked, everything
  // else free and unmarked. The plain fill never reads the corner graph, so
  // a plain run leaves it empty.
  void Init(bool CornerGraph = true);

  // The rest of a run, unguarded: the completion stage when MisComplAngle is
  // below MisAngle, then the final pass that numbers the grains.
  void Run(const TDoOnGrain& DoOnGrains, const TDoAtBoundary& DoAtBoundary);

  // The completion stage of the Tavrix method: regions, region adjacency and
  // island release, open boundaries, one search per open boundary. Leaves
  // GrainID all 0, GrainCount 0 and BoundariesCompleted true.
  void CompleteBoundaries();

  // Grows grain GrainCount breadth-first from the start pixel over neighbours of the
  // current phase: by the threshold on MisL / MisT while BoundariesCompleted
  // is false, by the edges not marked in MisLeft / MisTop after (which needs
  // the corner graph of Init). Reports each
  // pixel as it joins and each neighbour already in another grain. Empty
  // callbacks are not called. MaxX = XCells-1, MaxY = YCells-1.
  void FloodFill(std::int32_t SeedX, std::int32_t SeedY, std::int32_t MaxX, std::int32_t MaxY,
                 TGrainID& AGrainID, const TDoOnGrain& OnPixel, const TDoAtBoundary& OnBoundary);

  // Whether (nx, ny), the neighbour of (cx, cy) in Direction (1 above,
  // 2 right, 3 below, 4 left), joins the grain being filled.
  bool Connected(std::int32_t cx, std::int32_t cy, std::int32_t nx, std::int32_t ny,
                 std::int32_t Direction) const;

  // The completion stage's callbacks for its first fill: MarkBoundary marks
  // the edge shared with the neighbour in Direction and makes its two
  // corners boundary corners; IgnorePixel does nothing.
  void MarkBoundary(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
                    std::int32_t Direction, std::int32_t GrainNo);
  void IgnorePixel(std::int32_t X, std::int32_t Y, std::int32_t GrainNo) const;

  // Continues the open boundary edge A (its ID corner) - B (its Origin
  // corner) at both ends along the cheapest chains to boundary corners, or
  // closes off later open boundaries when one end finds none. Work is in
  // proportion to the corners reached: the per-corner search state persists
  // between calls and only the slots a call touched are reset.
  void SparseDijkstra(std::int32_t A, std::int32_t B);

  // Cost of stepping over an edge of misorientation m (radians): 0 above
  // MisAngle and for the -1.0 marker, else 1/(m - MisComplAngle) -
  // 1/(MisAngle - MisComplAngle). Only for usable edges (m above
  // MisComplAngle, or -1.0).
  double EdgeCost(double m) const {
    if (m > MisAngle) return 0.0;
    if (m == kNoNeighbour) return 0.0;
    return 1.0 / (m - MisComplAngle) - fCostAtThreshold;
  }

  // The heap's comparers: smaller dist first; the same corner.
  static bool CmpVertice(const TVertice& A, const TVertice& B) { return A.dist < B.dist; }
  static bool EqulVertice(const TVertice& A, const TVertice& B) { return A.ID == B.ID; }

  // The marks of MisLeft / MisTop as TDetectionOptions::BoundaryMarks gives
  // them; all 0 when the corner graph was never built. Hands the corner
  // graph's own bytes over instead of copying them, so the run has no corner
  // graph afterwards: only for the end of a run.
  void TakeBoundaryMarks(std::vector<std::uint8_t>& Out);

  // Current working memory of the run in bytes (capacities of its arrays).
  std::size_t WorkingBytes() const;

  // ---- The run as tests, benchmarks and a replacement search (TSearchHook)
  // see it. Angles in radians.
  const TEBSDMap& GetMap() const { return Map; }
  double GetMisAngle() const { return MisAngle; }
  double GetMisComplAngle() const { return MisComplAngle; }
  // The grain (or region) being filled: 0 before the first and after the
  // completion stage.
  std::int32_t GetGrainCount() const { return GrainCount; }
  // Whether the completion stage is over, so that fills follow its marks.
  bool GetBoundariesCompleted() const { return BoundariesCompleted; }
  // The counters so far (DetectGrains copies them to TDetectionOptions::Stats).
  const TDetectionStats& GetStats() const { return Stats; }
  // The open boundaries, sorted by CompareBoundaryAngle; empty outside the
  // completion stage.
  const std::vector<TOpenBoundary>& GetOpenBoundaries() const { return OpenBoundaries; }

  // The corner graph (see TCornerGraph), which a search changes: it marks
  // the edges of a chain in MisTop / MisLeft and makes its corners boundary
  // corners in NodeState. Empty when Init built none. Valid until the run's
  // next step.
  TCornerGraph CornerGraph() { return TCornerGraph(Corners); }

  // Replaces SparseDijkstra for the searches of CompleteBoundaries; an empty
  // hook restores it.
  void SetSearch(TSearchHook ASearch) { Search = std::move(ASearch); }

  // Makes the next FloodFill number grain GrainNo and grow over pixels of
  // Phase, as the final pass does for each start pixel.
  void BeginGrain(std::int32_t GrainNo, std::int32_t Phase) {
    GrainCount = GrainNo;
    CurrentPhase = Phase;
  }

 private:
  // ---- Run state.
  const TEBSDMap& Map;
  TGrainID& GrainID;
  const TProgress Progress;
  const double MisAngle;
  const double MisComplAngle;
  std::int32_t XCells = 0;
  std::int32_t YCells = 0;
  std::int32_t N = 0;  // XCells * YCells

  // MisLeft, MisTop and NodeState packed as TCornerGraph reads them; length
  // N + XCells + 1, empty without a corner graph. Only the run's own thread
  // writes it.
  std::vector<std::uint8_t> Corners;

  std::int32_t GrainCount = 0;  // grain (or region) being filled
  bool BoundariesCompleted = false;
  std::int32_t CurrentPhase = 0;  // PhaseID of the start pixel of the fill under way

  // Sorted by CompareBoundaryAngle (stable); exists during processing only.
  std::vector<TOpenBoundary> OpenBoundaries;

  TSearchHook Search;  // replaces SparseDijkstra when set
  TDetectionStats Stats;

  struct TVerticeCmp {
    bool operator()(const TVertice& A, const TVertice& B) const { return CmpVertice(A, B); }
  };
  struct TVerticeEqul {
    bool operator()(const TVertice& A, const TVertice& B) const { return EqulVertice(A, B); }
  };

  template <bool Marked, typename TOnPixel, typename TOnBoundary>
  void Fill(std::int32_t SeedX, std::int32_t SeedY, std::int32_t MaxX, std::int32_t MaxY,
            std::int32_t* Grains, TOnPixel& OnPixel, TOnBoundary& OnBoundary);
  template <typename TOnPixel>
  void AddPixel(std::int32_t x, std::int32_t y, std::int32_t n, std::int32_t Grain,
                std::int32_t* Grains, TOnPixel& OnPixel, TPixelRing::TCursor& Queue);
  // What the neighbour test reads, gathered once per fill.
  struct TFillView {
    const std::int32_t* Phase;
    const double* MisL;
    const double* MisT;
    const std::uint8_t* Corners;
    std::int32_t CurrentPhase;
    double MisAngle;
  };
  TFillView FillView() const;
  template <bool Marked>
  static bool Joins(const TFillView& v, std::int32_t c, std::int32_t n, std::int32_t Direction);
  template <typename TOnPixel, typename TOnBoundary>
  void FinalPass(TOnPixel& OnPixel, TOnBoundary& OnBoundary);

  void PrepareSearch();
  // OpenBoundaries by CompareBoundaryAngle, stable.
  void SortOpenBoundaries();
  void Relax(std::int32_t u, std::int32_t v, double w, bool side);
  void CloseOff(bool FailedTrue, bool FailedFalse);
  void DrawChain(std::int32_t From, std::int32_t To);
  void NotePeakBytes();

  // 1 / (MisAngle - MisComplAngle): the same double for every edge, so it is
  // computed once.
  const double fCostAtThreshold;

  TPixelRing Ring;

  // Whether pixel p's left (bit 0) or top (bit 1) edge was an open boundary
  // entry: lets the close-off rule visit only the entries at reached corners.
  std::vector<std::uint8_t> OpenEdge;

  // Search state kept across the searches of one run (PredSide: low 3 bits
  // the step from the corner back to its predecessor, 0 none, kStepLeft ..
  // kStepDown; bit 3 the side). Touched lists the corners a search gave a
  // path.
  TSearchSlots Slots;
  bool SlotsReady = false;
  std::vector<std::int32_t> Touched;
  std::vector<std::int32_t> Targets;
  TBinaryHeap<TVertice, TVerticeCmp, TVerticeEqul> Heap;
};

}  // namespace tavrix
