#include "map/LoadPipeline.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "platform/Threads.h"

namespace tavrix::detail {

namespace {

// How long the calling thread waits for the workers before it lets the
// desktop's messages through.
constexpr std::chrono::milliseconds kKeepAliveWait{10};

}  // namespace

std::vector<std::int32_t> LaueTable(const TEBSDMap& Map) {
  const std::size_t P = Map.ListPhase.size();
  std::vector<std::int32_t> laue(P + 1, 0);
  for (std::size_t k = 1; k <= P; ++k) laue[k] = Map.ListPhase[k - 1]->LaueGroup;
  return laue;
}

void ComputeNeighbourRange(TEBSDMap& Map, const std::int32_t* Laue, std::int64_t From,
                           std::int64_t To) {
  const std::int32_t X = Map.XCells;
  const std::int32_t* phase = Map.PhaseID.data();
  const TQuat* G = Map.G.data();
  double* MisL = Map.MisL.data();
  double* MisT = Map.MisT.data();
  std::int64_t x = From % X;
  const bool firstRow = From < X;
  std::int64_t i = From;
  // The pixel is always the first argument and its neighbour the second.
  for (; i < To && i < X; ++i, ++x) {  // row 0: nothing above
    const std::int32_t p = phase[i];
    MisL[i] = x > 0 && p != 0 && phase[i - 1] == p ? MisorientationAngle(G[i], G[i - 1], Laue[p])
                                                   : kNoNeighbour;
    MisT[i] = kNoNeighbour;
  }
  if (firstRow) x = i % X;
  for (; i < To; ++i) {
    if (x == X) x = 0;
    const std::int32_t p = phase[i];
    if (p == 0) {
      MisL[i] = kNoNeighbour;
      MisT[i] = kNoNeighbour;
    } else {
      MisL[i] =
          x > 0 && phase[i - 1] == p ? MisorientationAngle(G[i], G[i - 1], Laue[p]) : kNoNeighbour;
      MisT[i] = phase[i - X] == p ? MisorientationAngle(G[i], G[i - X], Laue[p]) : kNoNeighbour;
    }
    ++x;
  }
}

void FinishNeighbourArrays(TEBSDMap& Map) {
  const std::size_t N = static_cast<std::size_t>(Map.PixelCount());
  Map.MisL[N] = kNoNeighbour;
  std::fill(Map.MisT.begin() + static_cast<std::ptrdiff_t>(N), Map.MisT.end(), kNoNeighbour);
}

TLoadPipeline::TLoadPipeline(TEBSDMap& Map, const TProgress& Progress)
    : fMap(Map), fProgress(Progress), fLaue(LaueTable(Map)) {}

void TLoadPipeline::EndAt(std::int64_t Chunk) {
  std::int64_t end = fEndChunk.load();
  while (Chunk < end && !fEndChunk.compare_exchange_weak(end, Chunk)) {
  }
  std::lock_guard<std::mutex> lock(fLock);
  fChanged.notify_all();
}

bool TLoadPipeline::Run(const TPlan& Plan, const TDecode& Decode) {
  fPlan = Plan;
  fN = fMap.PixelCount();
  fReporting = fProgress.Reporting() || fProgress.Pump() != nullptr;
  fDone.assign(static_cast<std::size_t>(Plan.Chunks), TChunk{});
  fState.assign(static_cast<std::size_t>(Plan.Chunks), 0);
  fEndChunk = Plan.Chunks;

  TWorkerCrew crew;
  // Whatever way Run ends, the workers stop taking chunks before the crew
  // joins them.
  struct TStopWorkers {
    TLoadPipeline& p;
    ~TStopWorkers() {
      p.fStopping = true;
      std::lock_guard<std::mutex> lock(p.fLock);
      p.fChanged.notify_all();
    }
  };
  if (Plan.Threads > 1 && Plan.Chunks > 1)
    crew.Start(static_cast<int>(std::min<std::int64_t>(Plan.Threads, Plan.Chunks)),
               [this, &Decode](int Slot) { Work(Decode, Slot); });
  {
    TStopWorkers stop{*this};
    Work(Decode, 0);
    Replay(true);
  }
  crew.Join();
  if (fFailed) return false;
  // Every chunk is done: what is left of the reports.
  Replay(false);
  if (fPlan.Neighbours) FinishNeighbourArrays(fMap);
  return true;
}

void TLoadPipeline::Work(const TDecode& Decode, int Slot) {
  const bool Caller = Slot == 0;
  try {
    for (;;) {
      if (Caller) {
        fProgress.CheckCancel();
        Replay(false);
      }
      if (fStopping || fNextChunk.load() >= fEndChunk.load()) return;
      // A chunk once claimed is always decoded: a decoder may count on its
      // predecessor's having run.
      const std::int64_t k = fNextChunk.fetch_add(1);
      if (k >= fPlan.Chunks) return;
      Finished(k, Decode(k, Slot));
    }
  } catch (...) {
    fStopping = true;
    std::lock_guard<std::mutex> lock(fLock);
    fChanged.notify_all();
    throw;
  }
}

void TLoadPipeline::Finished(std::int64_t Chunk, const TChunk& Range) {
  const std::int64_t X = fMap.XCells;
  const bool neighbours = fPlan.Neighbours;
  if (Range.Failed) {
    std::lock_guard<std::mutex> lock(fLock);
    fFailed = true;
    fStopping = true;
    fChanged.notify_all();
    return;
  }
  if (Chunk >= fEndChunk.load()) return;  // past the data
  // Pixels whose left and upper neighbours lie in this chunk.
  if (neighbours && !fStopping && Range.From + X < Range.To)
    ComputeNeighbourRange(fMap, fLaue.data(), Range.From + X, Range.To);

  // Chunks that have every earlier chunk decoded now may do their first
  // row's worth of pixels, whose neighbours lie in earlier chunks.
  std::vector<std::int64_t> heads;
  {
    std::lock_guard<std::mutex> lock(fLock);
    fDone[static_cast<std::size_t>(Chunk)] = Range;
    fState[static_cast<std::size_t>(Chunk)] = 1;
    const std::int64_t end = fEndChunk.load();
    while (fDecodedFront < end && fState[static_cast<std::size_t>(fDecodedFront)] >= 1) {
      heads.push_back(fDecodedFront);
      fDecodedPixels = fDone[static_cast<std::size_t>(fDecodedFront)].To;
      ++fDecodedFront;
    }
    if (heads.empty()) return;
    fChanged.notify_all();
  }
  if (neighbours && !fStopping)
    for (const std::int64_t h : heads) {
      const TChunk& r = fDone[static_cast<std::size_t>(h)];
      ComputeNeighbourRange(fMap, fLaue.data(), r.From, std::min(r.To, r.From + X));
    }
  std::lock_guard<std::mutex> lock(fLock);
  for (const std::int64_t h : heads) fState[static_cast<std::size_t>(h)] = 2;
  const std::int64_t end = fEndChunk.load();
  while (fNeighbourFront < end && fState[static_cast<std::size_t>(fNeighbourFront)] == 2) {
    fNeighbourPixels = fDone[static_cast<std::size_t>(fNeighbourFront)].To;
    ++fNeighbourFront;
  }
  fChanged.notify_all();
}

void TLoadPipeline::Replay(bool Wait) {
  for (;;) {
    std::int64_t decoded, complete;
    bool readingBehind, neighboursBehind;
    {
      std::unique_lock<std::mutex> lock(fLock);
      if (fFailed) return;
      decoded = fDecodedPixels;
      complete = fNeighbourPixels;
      readingBehind = fPlan.ReplayReading && fReplayedReading < decoded;
      // The pass's reports follow every report of the reader.
      neighboursBehind = fPlan.Neighbours && (!fPlan.ReplayReading || fReplayedReading >= fN) &&
                         fReplayedNeighbours < complete;
      if (!readingBehind && !neighboursBehind) {
        if (!Wait || fStopping || fNeighbourFront >= fEndChunk.load()) return;
        if (fChanged.wait_for(lock, kKeepAliveWait) == std::cv_status::timeout) {
          lock.unlock();
          fProgress.KeepAlive();
        }
        continue;
      }
    }
    if (readingBehind) {
      ReplayPixels(fReplayedReading, decoded, 0, fPlan.RowPump);
      fReplayedReading = decoded;
    } else {
      ReplayPixels(fReplayedNeighbours, complete, 50, false);
      fReplayedNeighbours = complete;
    }
  }
}

void TLoadPipeline::ReplayPixels(std::int64_t From, std::int64_t To, int Offset, bool RowPump) {
  if (!fReporting || From >= To) return;
  const std::int64_t N = fN;
  const std::int64_t X = fMap.XCells;
  // Position i * 50 div N + Offset where i * 50 is a multiple of N: at the
  // multiples of N / gcd(50, N).
  const std::int64_t step = N / std::gcd<std::int64_t, std::int64_t>(50, N);
  std::int64_t post = (From + step - 1) / step * step;
  Platform* const pump = fProgress.Pump();
  // Row by row: the cancel flag is looked at where each row begins.
  for (std::int64_t row = From; row < To;) {
    const std::int64_t rowEnd = std::min(To, (row / X + 1) * X);
    if (row % X == 0) {
      fProgress.CheckCancel();
      if (RowPump && pump) pump->ProcessMessages();
    }
    if (pump) {
      for (std::int64_t i = row; i < rowEnd; ++i) {
        if (i == post) {
          fProgress.Post(static_cast<int>(i * 50 / N + Offset));
          post += step;
        }
        pump->ProcessMessages();
      }
    } else {
      for (; post < rowEnd; post += step) fProgress.Post(static_cast<int>(post * 50 / N + Offset));
    }
    row = rowEnd;
  }
}

}  // namespace tavrix::detail
