#include "platform/Threads.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace tavrix {

int ThreadCount() {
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
