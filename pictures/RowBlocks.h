// Work over the rows of a picture split between threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrix::detail {

// Calls Body(FirstRow, EndRow) for consecutive blocks that cover rows
// 0 .. Rows-1 once each: on the calling thread alone for small jobs (fewer
// than 2^18 pixels), otherwise on up to 8 threads, one block each. Body must
// only write what belongs to its rows. An exception from a block is raised
// again once every thread has ended; if no thread can be started, the
// blocks run one after another.
template <typename TBody>
void ForRowBlocks(std::int32_t Rows, std::int64_t PixelsPerRow, TBody&& Body) {
  const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
  std::int32_t Blocks = static_cast<std::int32_t>(std::min(8u, Cores));
  if (Rows * PixelsPerRow < (std::int64_t{1} << 18)) Blocks = 1;
  Blocks = std::max(1, std::min(Blocks, Rows));
  if (Blocks <= 1) {
    Body(std::int32_t{0}, Rows);
    return;
  }
  std::vector<std::exception_ptr> Errors(static_cast<std::size_t>(Blocks));
  const auto Run = [&](std::int32_t k) {
    const std::int32_t First = static_cast<std::int32_t>(std::int64_t{Rows} * k / Blocks);
    const std::int32_t End = static_cast<std::int32_t>(std::int64_t{Rows} * (k + 1) / Blocks);
    try {
      Body(First, End);
    } catch (...) {
      Errors[static_cast<std::size_t>(k)] = std::current_exception();
    }
  };
  std::vector<std::thread> Threads;
  std::int32_t Started = 1;  // block 0 runs here
  try {
    for (; Started < Blocks; ++Started) Threads.emplace_back(Run, Started);
  } catch (const std::system_error&) {
    // No more threads: the rest run here.
  }
  Run(0);
  for (std::int32_t k = Started; k < Blocks; ++k) Run(k);
  for (std::thread& t : Threads) t.join();
  for (const std::exception_ptr& e : Errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace tavrix::detail
