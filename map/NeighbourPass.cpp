// The neighbour pass: every pixel's misorientation to its left and upper
// neighbours, computed once after loading so that detection never touches
// orientations again.
#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "map/EBSDMap.h"
#include "map/LoadProgress.h"
#include "platform/Errors.h"

namespace tavrix {

namespace {

// Below this many pixels a second thread costs more than it saves.
constexpr std::int64_t kParallelFrom = std::int64_t{1} << 16;
// Pixels per block handed to a thread.
constexpr std::int64_t kBlockPixels = std::int64_t{1} << 15;

// MisL and MisT of pixel i in column x and row y. The pixel is always the
// first argument and its neighbour the second.
inline void ComputePixel(const std::int32_t* phase, const TQuat* G,
                         const std::vector<std::int32_t>& laue, double* MisL, double* MisT,
                         std::int32_t X, std::int32_t x, std::int32_t y, std::int64_t i) {
  const std::int32_t p = phase[i];
  MisL[i] = x > 0 && p != 0 && phase[i - 1] == p
                ? MisorientationAngle(G[i], G[i - 1], laue[static_cast<std::size_t>(p)])
                : kNoNeighbour;
  MisT[i] = y > 0 && p != 0 && phase[i - X] == p
                ? MisorientationAngle(G[i], G[i - X], laue[static_cast<std::size_t>(p)])
                : kNoNeighbour;
}

}  // namespace

void TEBSDMap::ComputeNeighbourMis(const TProgress& Progress) {
  const std::int64_t N = PixelCount();
  if (XCells <= 0 || YCells <= 0 || PhaseID.size() != static_cast<std::size_t>(N) ||
      G.size() != static_cast<std::size_t>(N) || MisL.size() != static_cast<std::size_t>(N) + 1 ||
      MisT.size() != static_cast<std::size_t>(N + XCells))
    throw Error("the neighbour pass needs a map whose arrays have the lengths of its grid");
  // A phase number without a phase would index past ListPhase; refuse it
  // before anything is written.
  const std::int32_t P = static_cast<std::int32_t>(ListPhase.size());
  for (std::size_t i = 0; i < PhaseID.size(); ++i)
    if (PhaseID[i] < 0 || PhaseID[i] > P)
      throw Error("pixel " + std::to_string(i) + " has phase number " + std::to_string(PhaseID[i]) +
                  " but the map has " + std::to_string(P) + " phases");
  std::vector<std::int32_t> laue(static_cast<std::size_t>(P) + 1, 0);
  for (std::int32_t k = 1; k <= P; ++k)
    laue[static_cast<std::size_t>(k)] = ListPhase[static_cast<std::size_t>(k) - 1]->LaueGroup;

  detail::TPixelProgress progress(Progress, N, 50, 50);
  // Posts and pumps for the pixels from .. to - 1, in pixel order, from the
  // calling thread only.
  auto report = [&progress, &Progress](std::int64_t from, std::int64_t to) {
    for (std::int64_t i = from; i < to; ++i) {
      progress.At(i);
      Progress.ProcessMessages();
    }
  };

  const std::int32_t rowsPerBlock =
      static_cast<std::int32_t>(std::max<std::int64_t>(1, kBlockPixels / XCells));
  const std::int32_t blocks = (YCells + rowsPerBlock - 1) / rowsPerBlock;
  const bool parallel = N >= kParallelFrom && blocks > 1 && std::thread::hardware_concurrency() > 1;

  if (!parallel) {
    std::int64_t i = 0;
    for (std::int32_t y = 0; y < YCells; ++y) {
      Progress.CheckCancel();
      for (std::int32_t x = 0; x < XCells; ++x, ++i) {
        progress.At(i);
        Progress.ProcessMessages();
        ComputePixel(PhaseID.data(), G.data(), laue, MisL.data(), MisT.data(), XCells, x, y, i);
      }
    }
  } else {
    // Two threads take blocks of rows in turn; the calling thread posts the
    // progress of each block, in order, once every block before it is done.
    // Each stored value is the same call on the same inputs as in one thread.
    std::atomic<std::int32_t> nextBlock{0};
    std::atomic<bool> stop{false};
    std::vector<std::atomic<std::uint8_t>> done(static_cast<std::size_t>(blocks));
    std::exception_ptr workerError;
    auto work = [&](bool untilStopped) {
      for (;;) {
        if (untilStopped && stop.load(std::memory_order_relaxed)) return;
        const std::int32_t b = nextBlock.fetch_add(1);
        if (b >= blocks) return;
        const std::int32_t y0 = b * rowsPerBlock;
        const std::int32_t y1 = std::min(YCells, y0 + rowsPerBlock);
        for (std::int32_t y = y0; y < y1; ++y) {
          const std::int64_t row = std::int64_t{y} * XCells;
          for (std::int32_t x = 0; x < XCells; ++x)
            ComputePixel(PhaseID.data(), G.data(), laue, MisL.data(), MisT.data(), XCells, x, y,
                         row + x);
        }
        done[static_cast<std::size_t>(b)].store(1, std::memory_order_release);
        done[static_cast<std::size_t>(b)].notify_all();
        if (!untilStopped) return;
      }
    };
    std::thread worker;
    try {
      worker = std::thread([&] {
        try {
          work(true);
        } catch (...) {
          workerError = std::current_exception();
          stop.store(true);
          // Wake the calling thread if it waits for a block that will never come.
          for (auto& d : done) {
            d.store(2, std::memory_order_release);
            d.notify_all();
          }
        }
      });
    } catch (const std::system_error&) {
      // No second thread to be had: the calling thread does every block.
    }
    struct TJoin {
      std::thread& t;
      std::atomic<bool>& stop;
      ~TJoin() {
        stop.store(true);
        if (t.joinable()) t.join();
      }
    } join{worker, stop};

    std::int32_t reported = 0;
    auto reportDone = [&](bool wait) {
      while (reported < blocks) {
        auto& d = done[static_cast<std::size_t>(reported)];
        std::uint8_t state = d.load(std::memory_order_acquire);
        if (state == 0) {
          if (!wait) return;
          d.wait(0, std::memory_order_acquire);
          state = d.load(std::memory_order_acquire);
        }
        if (state == 2) return;  // the worker failed
        const std::int64_t from = std::int64_t{reported} * rowsPerBlock * XCells;
        report(from, std::min<std::int64_t>(N, from + std::int64_t{rowsPerBlock} * XCells));
        ++reported;
      }
    };
    // The calling thread also looks at the cancel flag between its blocks;
    // raising stops the worker (TJoin).
    while (nextBlock.load() < blocks && !stop.load()) {
      Progress.CheckCancel();
      work(false);
      reportDone(false);
    }
    reportDone(true);
    Progress.CheckCancel();
    stop.store(true);
    if (worker.joinable()) worker.join();
    if (workerError) std::rethrow_exception(workerError);
  }

  MisL[static_cast<std::size_t>(N)] = kNoNeighbour;
  std::fill(MisT.begin() + N, MisT.end(), kNoNeighbour);
}

}  // namespace tavrix
