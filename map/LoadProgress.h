// Progress of a loop over the pixels of a map, internal to map/.
#pragma once

#include <cstdint>
#include <numeric>

#include "platform/Progress.h"

namespace tavrix::detail {

// Posts position i * Scale div N + Offset at each pixel index i whose
// i * Scale is a multiple of N, as loading does (Scale 50; Offset 0 while
// reading, 50 in the neighbour pass). Those indices are the multiples of
// N / gcd(Scale, N), so no division is done per pixel.
class TPixelProgress {
 public:
  TPixelProgress(const TProgress& Progress, std::int64_t N, int Scale, int Offset)
      : fProgress(Progress),
        fN(N),
        fScale(Scale),
        fOffset(Offset),
        fStep(N > 0 ? N / std::gcd<std::int64_t, std::int64_t>(Scale, N) : 1),
        fNext(Progress.Reporting() && N > 0 ? 0 : -1) {}

  // Call with i = 0, 1, 2, ... in order.
  void At(std::int64_t i) {
    if (i == fNext) {
      fProgress.Post(static_cast<int>(i * fScale / fN + fOffset));
      fNext += fStep;
    }
  }

 private:
  const TProgress& fProgress;
  std::int64_t fN;
  std::int64_t fScale;
  int fOffset;
  std::int64_t fStep;
  std::int64_t fNext;
};

}  // namespace tavrix::detail
