#include "map/TslConventions.h"

#include <cmath>

namespace tavrix::detail {

namespace {
constexpr long double kPiOver6 = 0.5235987755982988731L;
}  // namespace

TQuat FrameRotation() {
  const TOM3x3 M = {TVec3D{0, 1, 0}, TVec3D{-1, 0, 0}, TVec3D{0, 0, 1}};
  TQuat Q;
  OMToQuat(M, Q);
  return Q;
}

double AddPiOver6(double phi2) {
  return static_cast<double>(static_cast<long double>(phi2) + kPiOver6);
}

std::uint8_t BandContrast(double IQ) {
  const double scaled = IQ * 256 / 4000;
  if (!std::isfinite(scaled)) return 0;
  double r = std::fmod(std::nearbyint(scaled), 256.0);
  if (r < 0) r += 256.0;
  return static_cast<std::uint8_t>(r);
}

}  // namespace tavrix::detail
