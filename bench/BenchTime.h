// Timing helpers of the benchmark programs that time whole steps themselves
// (wall and CPU seconds, least of several repetitions).
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

namespace tavrix::bench {

// CPU seconds of this process so far, all threads.
inline double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TTime {
  double Wall = std::numeric_limits<double>::infinity();
  double Cpu = std::numeric_limits<double>::infinity();
};

// Least wall time and least CPU time of Repetitions calls, seconds.
inline TTime Least(int Repetitions, const std::function<void()>& Step) {
  using Clock = std::chrono::steady_clock;
  TTime Best;
  for (int r = 0; r < Repetitions; ++r) {
    const Clock::time_point t = Clock::now();
    const double c = CpuSeconds();
    Step();
    Best.Cpu = std::min(Best.Cpu, CpuSeconds() - c);
    Best.Wall = std::min(Best.Wall, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return Best;
}

}  // namespace tavrix::bench
