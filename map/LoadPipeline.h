// Loading on every core: the pixels of a map decoded in chunks by several
// threads, the neighbour pass done on each chunk as soon as the pixels it
// needs are there, and the loops' reports replayed in pixel order on the
// calling thread. Internal to map/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "map/EBSDMap.h"
#include "platform/Progress.h"

namespace tavrix::detail {

// Below this many pixels a second thread costs more than it saves.
inline constexpr std::int64_t kParallelPixelsFrom = std::int64_t{1} << 16;

// The Laue group of every phase number (0 for none), as the neighbour pass
// reads it.
std::vector<std::int32_t> LaueTable(const TEBSDMap& Map);

// MisL and MisT of the pixels From .. To - 1, whose left and upper
// neighbours must hold their final phase and orientation.
void ComputeNeighbourRange(TEBSDMap& Map, const std::int32_t* Laue, std::int64_t From,
                           std::int64_t To);

// MisL[N] and MisT[N .. N + XCells - 1], which no pixel owns: -1.
void FinishNeighbourArrays(TEBSDMap& Map);

class TLoadPipeline {
 public:
  // The pixels one chunk filled: From .. To - 1, where the previous chunk's
  // range ended. Failed: the chunk found an error (its own record says
  // which); no later chunk is started, and Run returns false once the
  // earlier ones are done.
  struct TChunk {
    std::int64_t From = 0;
    std::int64_t To = 0;
    bool Failed = false;
  };
  // Called on any of the threads, chunk k only once; Slot (0 .. Threads - 1)
  // tells the threads apart, 0 being the calling thread's, so that each may
  // keep buffers of its own. Never touches the platform or the progress.
  using TDecode = std::function<TChunk(std::int64_t Chunk, int Slot)>;

  struct TPlan {
    std::int64_t Chunks = 0;
    int Threads = 1;
    // The reader's reports, replayed: position i * 50 div N at pixel i when
    // that divides evenly, then one pump, for every pixel; with RowPump one
    // pump more at the start of every row (the ANG reader's loop).
    bool ReplayReading = false;
    bool RowPump = false;
    // The neighbour pass on each chunk, its reports (positions 50 to 99 and
    // a pump per pixel) replayed after the reader's.
    bool Neighbours = false;
  };

  TLoadPipeline(TEBSDMap& Map, const TProgress& Progress);

  // Decodes chunks 0, 1, ... in order of claim on Plan.Threads threads (the
  // calling thread one of them) and replays the reports as the pixels before
  // them are done. The calling thread checks the cancel flag before each
  // chunk it takes and at the start of each row it replays. Returns false
  // when a chunk failed. Exceptions raised by Decode come out of Run after
  // every thread has stopped.
  bool Run(const TPlan& Plan, const TDecode& Decode);

  // For Decode: no chunk from Chunk on is needed (the data ends before it).
  void EndAt(std::int64_t Chunk);
  // For Decode: whether another chunk failed or the run is ending, so that
  // the remaining work is not needed.
  bool Stopping() const { return fStopping.load(std::memory_order_relaxed); }

 private:
  void Work(const TDecode& Decode, int Slot);
  void Finished(std::int64_t Chunk, const TChunk& Range);
  void Replay(bool Wait);
  void ReplayPixels(std::int64_t From, std::int64_t To, int Offset, bool RowPump);

  TEBSDMap& fMap;
  const TProgress& fProgress;
  std::vector<std::int32_t> fLaue;
  TPlan fPlan;
  std::int64_t fN = 0;
  bool fReporting = false;  // positions to post or a pump to drive

  std::atomic<std::int64_t> fNextChunk{0};
  std::atomic<std::int64_t> fEndChunk{0};
  std::atomic<bool> fStopping{false};

  // Guarded by fLock.
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TChunk> fDone;          // per chunk, once decoded
  std::vector<std::uint8_t> fState;   // 0 open, 1 decoded, 2 neighbours complete
  std::int64_t fDecodedFront = 0;     // chunks before it are decoded
  std::int64_t fNeighbourFront = 0;   // chunks before it have every neighbour value
  std::int64_t fDecodedPixels = 0;    // pixels before it are decoded
  std::int64_t fNeighbourPixels = 0;  // pixels before it have their neighbour values
  bool fFailed = false;

  // The calling thread's replay: the reader's stream, then the pass's.
  std::int64_t fReplayedReading = 0;
  std::int64_t fReplayedNeighbours = 0;
};

}  // namespace tavrix::detail
