#include "platform/Threads.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace tavrix {

namespace {

thread_local int tCap = 1 << 30;

int UncappedThreadCount() {
  constexpr int kMostThreads = 256;
  if (const char* env = std::getenv("TAVRIX_THREADS"); env && *env) {
    int n = 0;
    const char* end = env + std::strlen(env);
    const auto [ptr, ec] = std::from_chars(env, end, n);
    if (ec == std::errc() && ptr == end && n >= 1 && n <= kMostThreads) return n;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMostThreads));
}

}  // namespace

int ThreadCount() {
  return std::min(UncappedThreadCount(), tCap);
}

TThreadCap::TThreadCap(int Most) : fOld(tCap) {
  tCap = std::max(1, std::min(Most, tCap));
}

TThreadCap::~TThreadCap() {
  tCap = fOld;
}

TWorkerCrew::~TWorkerCrew() {
  Stop();
  for (std::thread& t : fThreads)
    if (t.joinable()) t.join();
}

int TWorkerCrew::Start(int Threads, std::function<void(int)> Body) {
  fBody = std::move(Body);
  for (int t = 1; t < Threads; ++t) {
    try {
      fThreads.emplace_back([this, t] {
        try {
          fBody(t);
        } catch (...) {
          std::lock_guard<std::mutex> lock(fErrorLock);
          if (!fError) fError = std::current_exception();
          Stop();
        }
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer do the work
    }
  }
  return static_cast<int>(fThreads.size()) + 1;
}

void TWorkerCrew::Join() {
  for (std::thread& t : fThreads)
    if (t.joinable()) t.join();
  fThreads.clear();
  std::lock_guard<std::mutex> lock(fErrorLock);
  if (fError) std::rethrow_exception(std::exchange(fError, nullptr));
}

}  // namespace tavrix

namespace tavrix {

void FormatInOrder(std::int64_t Pieces, int Threads,
                   const std::function<void(std::int64_t Piece, std::string& Text)>& Format,
                   const std::function<void(const std::string& Text)>& Write) {
  if (Pieces <= 0) return;
  Threads = static_cast<int>(std::clamp<std::int64_t>(Threads, 1, Pieces));
  if (Threads == 1) {
    std::string text;
    for (std::int64_t k = 0; k < Pieces; ++k) {
      text.clear();
      Format(k, text);
      Write(text);
    }
    return;
  }
  // Piece k is formatted in slot k % Slots once piece k - Slots is written.
  const std::int64_t Slots = 2 * static_cast<std::int64_t>(Threads);
  struct TSlot {
    std::string Text;
    std::int64_t Ready = -1;  // the piece whose text is in Text
  };
  std::vector<TSlot> slots(static_cast<std::size_t>(Slots));
  std::mutex lock;
  std::condition_variable changed;
  std::int64_t nextFormat = 0;  // the next piece to claim
  std::int64_t written = 0;     // pieces written
  bool stop = false;

  // Claims and formats one piece when one may be claimed; false otherwise.
  const auto formatOne = [&](std::unique_lock<std::mutex>& held) {
    if (stop || nextFormat >= Pieces || nextFormat >= written + Slots) return false;
    const std::int64_t k = nextFormat++;
    TSlot& slot = slots[static_cast<std::size_t>(k % Slots)];
    held.unlock();
    slot.Text.clear();
    try {
      Format(k, slot.Text);
    } catch (...) {
      held.lock();
      stop = true;
      changed.notify_all();
      throw;
    }
    held.lock();
    slot.Ready = k;
    changed.notify_all();
    return true;
  };

  TWorkerCrew crew;
  crew.Start(Threads, [&](int) {
    std::unique_lock<std::mutex> held(lock);
    while (!stop && nextFormat < Pieces) {
      if (!formatOne(held)) changed.wait(held);
    }
  });
  try {
    std::unique_lock<std::mutex> held(lock);
    while (written < Pieces) {
      TSlot& slot = slots[static_cast<std::size_t>(written % Slots)];
      if (stop) break;
      if (slot.Ready == written) {
        held.unlock();
        Write(slot.Text);
        held.lock();
        ++written;
        changed.notify_all();
      } else if (!formatOne(held)) {
        changed.wait(held);
      }
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> held(lock);
      stop = true;
      changed.notify_all();
    }
    crew.Stop();
    try {
      crew.Join();
    } catch (...) {
    }
    throw;
  }
  crew.Join();  // rethrows a worker's error, which set stop
}

}  // namespace tavrix
