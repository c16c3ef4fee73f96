// The IPF key for many pixels at once. The reduction into the sector is the
// exact path's own (IpfSector.h), in double precision, so both choose the
// same equivalent; the angles and the colour are then computed in single
// precision with a short arctangent, in loops over blocks of pixels that
// the compiler turns into vector code. Errors stay below 1e-6 in t and f,
// which moves a colour byte by less than one level (255 sqrt(1.5e-5) < 1).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "orientation/IpfKey.h"
#include "orientation/IpfSector.h"

namespace tavrix {

namespace {

constexpr std::size_t kBlock = 64;
constexpr float kHalfPiF = 1.57079632679489662f;
constexpr float kPiF = 3.14159265358979324f;
constexpr float kTwoPiF = 6.28318530717958648f;

// atan(a) for a in [0, 1] within 2.5e-7: a p(a^2), p fitted for the least
// largest error (Lawson's iteration on Chebyshev nodes).
[[gnu::always_inline]] inline float AtanUnitF(float a) {
  const float w = a * a, w2 = w * w, w4 = w2 * w2;
  const float p01 = 0.99999611131339459f + -0.33317367365794469f * w;
  const float p23 = 0.19807809888682118f + -0.13233322196268929f * w;
  const float p45 = 0.079623334882932152f + -0.033603946766831083f * w;
  const float p6 = 0.0068117080683123179f;
  return a * ((p01 + w2 * p23) + w4 * (p45 + w2 * p6));
}

// The smaller and the larger of two numbers, as the vector units compute
// them (std::fmin and std::fmax treat NaN otherwise and do not vectorise).
[[gnu::always_inline]] inline float MinF(float a, float b) {
  return a < b ? a : b;
}
[[gnu::always_inline]] inline float MaxF(float a, float b) {
  return a > b ? a : b;
}

// atan2(n, d) for n, d >= 0, in [0, pi/2]; 0 for (0, 0). The smaller over
// the larger keeps the argument in [0, 1]; the larger is at least FLT_MIN so
// that the division needs no branch.
[[gnu::always_inline]] inline float AtanQuadrantF(float n, float d) {
  const float lo = MinF(n, d), hi = MaxF(n, d);
  const float a = AtanUnitF(lo / MaxF(hi, FLT_MIN));
  return n > d ? kHalfPiF - a : a;
}

[[gnu::always_inline]] inline float Clamp01F(float v) {
  v = v > 0.0f ? v : 0.0f;  // NaN too
  return v < 1.0f ? v : 1.0f;
}

// round(sqrt(v)) for v in [0, 65025 (1 + 1e-6)], halves to even: adding
// and taking away 1.5 * 2^23 rounds in the default rounding mode.
[[gnu::always_inline]] inline std::int32_t ByteOf(float v) {
  float s = std::sqrt(v);
  s = s < 255.0f ? s : 255.0f;
  constexpr float Shift = 12582912.0f;
  return static_cast<std::int32_t>((s + Shift) - Shift);
}

// Reduced directions of a block in single precision. A direction that is
// not finite is kept as the pole and marked Black, so that the colour loop
// meets no NaN (a NaN converted to an integer is undefined).
struct TReducedBlock {
  float X[kBlock], Y[kBlock], Z[kBlock];
  std::int32_t Black[kBlock];
};

template <std::int32_t L>
void ReduceBlock(const double* hx, const double* hy, const double* hz, std::size_t n,
                 TReducedBlock& B) {
  for (std::size_t i = 0; i < n; ++i) {
    // x - x is 0 for finite x, NaN for NaN and infinities.
    const bool Finite = (hx[i] - hx[i]) + (hy[i] - hy[i]) + (hz[i] - hz[i]) == 0;
    double x = Finite ? hx[i] : 0.0, y = Finite ? hy[i] : 0.0, z = Finite ? hz[i] : 1.0;
    detail::ReduceInSector<L>(x, y, z);
    B.Black[i] = !Finite;
    B.X[i] = static_cast<float>(x);
    B.Y[i] = static_cast<float>(y);
    B.Z[i] = static_cast<float>(z);
  }
}

// The colours of a reduced block, as in IpfKey.cpp's Colour: t the polar
// angle over the sector's extent at the azimuth, f the azimuth's share
// between green and blue, then 255 sqrt(v / max) per component.
template <std::int32_t L>
void ColourBlock(const TReducedBlock& B, std::size_t n, std::uint8_t* Rgb) {
  constexpr detail::TShape s = detail::ShapeOf(L);
  constexpr float EtaGreen = static_cast<float>(s.EtaGreen);
  constexpr float InvSpan = static_cast<float>(1 / (s.EtaBlue - s.EtaGreen));
  // In short passes over the block: each pass's iterations are independent
  // and short, so that the processor overlaps many of them.
  float Rho[kBlock], F[kBlock], T[kBlock];
  for (std::size_t i = 0; i < n; ++i) {
    const float x = B.X[i], y = B.Y[i];
    Rho[i] = std::sqrt(x * x + y * y);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float x = B.X[i], y = B.Y[i];
    float Eta;
    if constexpr (L == 1) {
      float a = AtanQuadrantF(std::fabs(y), std::fabs(x));
      a = x < 0.0f ? kPiF - a : a;
      Eta = y < 0.0f ? kTwoPiF - a : a;
    } else if constexpr (L == 2 || L == 6) {
      const float a = AtanQuadrantF(y, std::fabs(x));
      Eta = x < 0.0f ? kPiF - a : a;
    } else if constexpr (L == 5 || L == 9 || L == 11) {
      // The sector lies below the diagonal: y <= x.
      Eta = AtanUnitF(y / MaxF(x, FLT_MIN));
    } else {
      Eta = AtanQuadrantF(y, x);
    }
    F[i] = Clamp01F((Eta - EtaGreen) * InvSpan);
  }
  for (std::size_t i = 0; i < n; ++i) T[i] = AtanQuadrantF(Rho[i], B.Z[i]);
  if constexpr (L == 11) {
    // The rim's polar angle: rho >= x always.
    for (std::size_t i = 0; i < n; ++i)
      T[i] = Clamp01F(T[i] / (kHalfPiF - AtanUnitF(B.X[i] / MaxF(Rho[i], FLT_MIN))));
  } else if constexpr (L == 10) {
    for (std::size_t i = 0; i < n; ++i)
      T[i] = Clamp01F(T[i] / AtanQuadrantF(Rho[i], MaxF(B.X[i], B.Y[i])));
  } else {
    for (std::size_t i = 0; i < n; ++i) T[i] = Clamp01F(T[i] * static_cast<float>(2 / detail::kPi));
  }
  std::int32_t R[kBlock], G[kBlock], Bl[kBlock];
  for (std::size_t i = 0; i < n; ++i) {
    const float t = T[i], f = F[i];
    const float vr = 1.0f - t, vg = (1.0f - f) * t, vb = f * t;
    const float k = 65025.0f / MaxF(vr, MaxF(vg, vb));
    const std::int32_t r = ByteOf(vr * k), g = ByteOf(vg * k), b = ByteOf(vb * k);
    const bool Black = B.Black[i] != 0;
    R[i] = Black ? 0 : r;
    G[i] = Black ? 0 : g;
    Bl[i] = Black ? 0 : b;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Rgb[3 * i] = static_cast<std::uint8_t>(R[i]);
    Rgb[3 * i + 1] = static_cast<std::uint8_t>(G[i]);
    Rgb[3 * i + 2] = static_cast<std::uint8_t>(Bl[i]);
  }
}

// Directions of a block of orientations: row Axis of R(Q), as
// CrystalDirection computes it.
void DirectionBlock(const TQuat* Q, std::size_t n, TSampleAxis Axis, double* hx, double* hy,
                    double* hz) {
  switch (Axis) {
    case TSampleAxis::X:
      for (std::size_t i = 0; i < n; ++i) {
        const double w = Q[i][0], x = Q[i][1], y = Q[i][2], z = Q[i][3];
        hx[i] = 2 * (w * w + x * x) - 1;
        hy[i] = 2 * (x * y - w * z);
        hz[i] = 2 * (x * z + w * y);
      }
      break;
    case TSampleAxis::Y:
      for (std::size_t i = 0; i < n; ++i) {
        const double w = Q[i][0], x = Q[i][1], y = Q[i][2], z = Q[i][3];
        hx[i] = 2 * (x * y + w * z);
        hy[i] = 2 * (w * w + y * y) - 1;
        hz[i] = 2 * (y * z - w * x);
      }
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) {
        const double w = Q[i][0], x = Q[i][1], y = Q[i][2], z = Q[i][3];
        hx[i] = 2 * (x * z - w * y);
        hy[i] = 2 * (y * z + w * x);
        hz[i] = 2 * (w * w + z * z) - 1;
      }
  }
}

}  // namespace

void IpfColours(const TQuat* G, std::size_t Count, TSampleAxis Axis, std::int32_t LaueGroup,
                std::uint8_t* Rgb) {
  detail::WithGroup(LaueGroup, [&](auto L) {
    double hx[kBlock], hy[kBlock], hz[kBlock];
    TReducedBlock B;
    for (std::size_t First = 0; First < Count; First += kBlock) {
      const std::size_t n = std::min(kBlock, Count - First);
      DirectionBlock(G + First, n, Axis, hx, hy, hz);
      ReduceBlock<L>(hx, hy, hz, n, B);
      ColourBlock<L>(B, n, Rgb + 3 * First);
    }
  });
}

void DirectionColours(const TVec3D* h, std::size_t Count, std::int32_t LaueGroup,
                      std::uint8_t* Rgb) {
  detail::WithGroup(LaueGroup, [&](auto L) {
    double hx[kBlock], hy[kBlock], hz[kBlock];
    TReducedBlock B;
    for (std::size_t First = 0; First < Count; First += kBlock) {
      const std::size_t n = std::min(kBlock, Count - First);
      for (std::size_t i = 0; i < n; ++i) {
        hx[i] = h[First + i].x;
        hy[i] = h[First + i].y;
        hz[i] = h[First + i].z;
      }
      ReduceBlock<L>(hx, hy, hz, n, B);
      ColourBlock<L>(B, n, Rgb + 3 * First);
    }
  });
}

}  // namespace tavrix
