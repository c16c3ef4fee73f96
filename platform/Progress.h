// How a long loop of the core reports while it runs: progress positions, the
// desktop's message pump and a cancel flag, passed into each call.
//
// The desktop hands in its window handle: positions are posted to that window
// as WM_UPDATEPB and the current platform's messages are pumped where the
// loops say. The library hands in a callback and a cancel flag and never
// touches the platform. An empty reporter costs one test per position.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/Platform.h"

namespace tavrix {

class TProgress {
 public:
  using TCallback = std::function<void(int Position)>;

  // Reports nothing, pumps nothing, never cancels.
  TProgress() = default;

  // The desktop's reporter: posts to handle (none when 0) and pumps the
  // messages of the platform current now.
  static TProgress Desktop(TWindowHandle handle) {
    TProgress p;
    p.fHandle = handle;
    p.fPump = detail::gPump;
    return p;
  }

  // The library's reporter: Callback (may be empty) gets the positions on the
  // calling thread; Cancel (may be null) stops the work when it turns true.
  TProgress(TCallback Callback, const std::atomic<bool>* Cancel)
      : fCallback(std::move(Callback)), fCancel(Cancel) {}

  // Whether Post does anything; loops skip working out positions otherwise.
  bool Reporting() const { return fHandle != 0 || static_cast<bool>(fCallback); }

  // Position 0..100 to the window and to the callback.
  void Post(int Position) const {
    if (fHandle != 0) PostProgress(fHandle, Position);
    if (fCallback) fCallback(Position);
  }

  // Lets the desktop handle pending window messages; nothing otherwise.
  void ProcessMessages() const {
    if (fPump) fPump->ProcessMessages();
  }
  // The platform to pump, or null: for hot loops that keep it in a local.
  Platform* Pump() const { return fPump; }

  // The desktop's KeepAlive (Platform::KeepAlive), for long work without
  // places of its own to pump; nothing otherwise.
  void KeepAlive() const {
    if (fPump) fPump->KeepAlive();
  }

  // Raises Cancelled when the cancel flag is set. Loops call it at coarse
  // points (per row, per grain), never per pixel.
  void CheckCancel() const {
    if (fCancel && fCancel->load(std::memory_order_relaxed)) throw Cancelled();
  }

 private:
  TWindowHandle fHandle = 0;
  Platform* fPump = nullptr;
  TCallback fCallback;
  const std::atomic<bool>* fCancel = nullptr;
};

// Vector V made N elements of Value (as assign) or grown to N with Value for
// the new elements (as resize), in steps of about 16 MB with a KeepAlive
// after each: sizing the arrays of a large map takes long enough for a
// window to notice.
template <class T>
void AssignInSteps(std::vector<T>& V, std::size_t N, const T& Value, const TProgress& Progress) {
  V.clear();
  V.reserve(N);
  constexpr std::size_t kStep = (std::size_t{16} << 20) / sizeof(T) + 1;
  while (V.size() < N) {
    V.resize(std::min(N, V.size() + kStep), Value);
    Progress.KeepAlive();
  }
}
template <class T>
void ResizeInSteps(std::vector<T>& V, std::size_t N, const TProgress& Progress) {
  if (N <= V.size()) {
    V.resize(N);
    return;
  }
  V.reserve(N);
  constexpr std::size_t kStep = (std::size_t{16} << 20) / sizeof(T) + 1;
  while (V.size() < N) {
    V.resize(std::min(N, V.size() + kStep));
    Progress.KeepAlive();
  }
}

}  // namespace tavrix
