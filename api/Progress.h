// The library's progress: the caller's ProgressCallback and cancel flag as
// the core's TProgress, internal to api/.
#pragma once

#include <atomic>

#include "platform/Progress.h"
#include "tavrix/map.h"

namespace tavrix::detail {

// Hands the core a reporter that passes each new percentage on once (the
// core may post one position several times) and, by Finish, 100 at the end
// of a call that succeeded. Lives for the call.
class TCallProgress {
 public:
  TCallProgress(const ProgressCallback& Callback, const std::atomic<bool>* Cancel)
      : fCallback(Callback),
        fProgress(Callback ? TProgress::TCallback([this](int Position) { Pass(Position); })
                           : TProgress::TCallback(),
                  Cancel) {}
  TCallProgress(const TCallProgress&) = delete;
  TCallProgress& operator=(const TCallProgress&) = delete;

  const TProgress& Reporter() const { return fProgress; }
  void Finish() { Pass(100); }

 private:
  void Pass(int Position) {
    if (!fCallback || Position == fLast) return;
    fLast = Position;
    fCallback(Position);
  }

  const ProgressCallback& fCallback;
  TProgress fProgress;
  int fLast = -1;
};

}  // namespace tavrix::detail
