// Recording the detection callbacks for the grain tests.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "map/EBSDMap.h"

namespace tavrix::test {

// One callback call: Kind 0 = pixel (X, Y, GrainNo), 1 = boundary
// (X1, Y1, X2, Y2, Direction, GrainNo); unused arguments are 0.
struct TCall {
  std::int32_t Kind;
  std::array<std::int32_t, 6> Args;
  bool operator==(const TCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TCall& c) {
  os << (c.Kind == 0 ? "pixel(" : "boundary(");
  for (std::size_t i = 0; i < (c.Kind == 0 ? 3u : 6u); ++i) os << (i ? "," : "") << c.Args[i];
  return os << ")";
}

// Both callbacks append to one list, so their interleaving is kept.
class TCallLog {
 public:
  std::vector<TCall> Calls;

  TDoOnGrain Pixel() {
    return [this](std::int32_t X, std::int32_t Y, std::int32_t GrainNo) {
      Calls.push_back({0, {X, Y, GrainNo, 0, 0, 0}});
    };
  }
  TDoAtBoundary Boundary() {
    return [this](std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
                  std::int32_t Direction, std::int32_t GrainNo) {
      Calls.push_back({1, {X1, Y1, X2, Y2, Direction, GrainNo}});
    };
  }
};

inline TCall PixelCall(std::int32_t X, std::int32_t Y, std::int32_t GrainNo) {
  return {0, {X, Y, GrainNo, 0, 0, 0}};
}
inline TCall BoundaryCall(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
                          std::int32_t Direction, std::int32_t GrainNo) {
  return {1, {X1, Y1, X2, Y2, Direction, GrainNo}};
}

}  // namespace tavrix::test
