// Threads for the core's parallel loops: how many, and a small crew that
// runs one function on each of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrix {

// The number of threads a parallel loop uses: the value of the environment
// variable TAVRIX_THREADS when it is a whole number from 1 to 256, else the
// processors of the machine (std::thread::hardware_concurrency), at least 1;
// never more than a TThreadCap of the calling thread allows.
int ThreadCount();

// Caps ThreadCount() on the calling thread while it lives: a program that
// runs several small jobs at once gives each one thread.
class TThreadCap {
 public:
  explicit TThreadCap(int Most);
  ~TThreadCap();
  TThreadCap(const TThreadCap&) = delete;
  TThreadCap& operator=(const TThreadCap&) = delete;

 private:
  int fOld;
};

// Runs Body(t) for t = 1 .. Threads - 1 on threads of their own while the
// calling thread goes on with its own work, which is Body(0) or anything
// else. A thread that cannot be started is left out: the work must be shared
// through counters, never by t alone. The first exception a worker raises
// is kept and sets Stopped(); Join waits for every worker and rethrows it.
// The destructor sets Stopped() and joins, so an exception on the calling
// thread ends the workers too.
class TWorkerCrew {
 public:
  TWorkerCrew() = default;
  ~TWorkerCrew();
  TWorkerCrew(const TWorkerCrew&) = delete;
  TWorkerCrew& operator=(const TWorkerCrew&) = delete;

  // Starts the workers; returns how many threads work, the calling thread
  // included.
  int Start(int Threads, std::function<void(int)> Body);

  // Whether the work should end: a worker failed or Stop was called.
  bool Stopped() const { return fStop.load(std::memory_order_relaxed); }
  void Stop() { fStop.store(true, std::memory_order_relaxed); }

  // Waits for every worker; rethrows the first exception one of them raised.
  void Join();

 private:
  std::function<void(int)> fBody;
  std::vector<std::thread> fThreads;
  std::atomic<bool> fStop{false};
  std::mutex fErrorLock;
  std::exception_ptr fError;
};

}  // namespace tavrix

namespace tavrix {

// Builds a long text in pieces on several threads and hands the pieces to
// Write in order, on the calling thread: Format(k, Text) appends piece k
// (k = 0 .. Pieces - 1) to the empty Text. At most two pieces per thread
// are held at a time, so a text of any length needs little memory. The
// first exception of Format or Write ends the work and comes out of here.
void FormatInOrder(std::int64_t Pieces, int Threads,
                   const std::function<void(std::int64_t Piece, std::string& Text)>& Format,
                   const std::function<void(const std::string& Text)>& Write);

}  // namespace tavrix
