// How a long loop of the core reports while it runs: progress positions, the
// desktop's message pump and a cancel flag, passed into each call.
//
// The desktop hands in its window handle: positions are posted to that window
// as WM_UPDATEPB and the current platform's messages are pumped where the
// loops say. The library hands in a callback and a cancel flag and never
// touches the platform. An empty reporter costs one test per position.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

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

}  // namespace tavrix
