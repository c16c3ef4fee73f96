#include "orientation/Quat.h"

#include <algorithm>
#include <cmath>

namespace tavrix {

namespace {

// The Doubles nearest to sqrt(2)/2 and sqrt(3)/2. Written out rather than
// computed so that every build holds the same bits.
constexpr double R2 = 0.7071067811865476;
constexpr double R3 = 0.8660254037844386;

constexpr double TwoPi = 6.283185307179586;

// Principal arccos, in the atan2 form that every angle of the system uses;
// std::acos would round differently on some inputs and change file bytes.
inline double ArcCos(double X) {
  return std::atan2(std::sqrt((1.0 + X) * (1.0 - X)), X);
}

inline double Clamp1(double X) {
  if (X < -1.0) return -1.0;
  if (X > 1.0) return 1.0;
  return X;
}

// M(Row, Col), both counted from 0.
inline double At(const TOM3x3& M, int Row, int Col) {
  const TVec3D& r = M[Row];
  return Col == 0 ? r.x : (Col == 1 ? r.y : r.z);
}

// The stored sign is chosen by z, not by w: loaders and writers rely on this
// exact representative, so a negative scalar part is allowed to survive.
inline void ApplySignRule(TQuat& Q) {
  if (Q[3] < 0.0) {
    Q[0] = -Q[0];
    Q[1] = -Q[1];
    Q[2] = -Q[2];
    Q[3] = -Q[3];
  }
}

inline double DegToRad(double X) {
  return static_cast<double>(X * DegToRadL);
}
inline double RadToDeg(double X) {
  return static_cast<double>(X * RadToDegL);
}

}  // namespace

TQuat MakeQuat(double q0, double q1, double q2, double q3) {
  return {q0, q1, q2, q3};
}

void QuatInvert(TQuat& Q) {
  // Both branches give the inverse rotation; which sign comes out is fixed by
  // this test alone, and map saving writes the frame quaternion it yields.
  if (Q[0] * Q[0] < 0.001) {
    Q[1] = -Q[1];
    Q[2] = -Q[2];
    Q[3] = -Q[3];
  } else {
    Q[0] = -Q[0];
  }
}

void EulerToQuat(const TEulAng& E, TQuat& Out, bool InDegrees) {
  double phi1 = E[0], Phi = E[1], phi2 = E[2];
  if (InDegrees) {
    phi1 = DegToRad(phi1);
    Phi = DegToRad(Phi);
    phi2 = DegToRad(phi2);
  }
  const double h = Phi / 2.0;
  const double sigma = (phi1 + phi2) / 2.0;
  const double delta = (phi1 - phi2) / 2.0;
  const double ch = std::cos(h), sh = std::sin(h);
  Out[0] = ch * std::cos(sigma);
  Out[1] = sh * std::cos(delta);
  Out[2] = sh * std::sin(delta);
  Out[3] = ch * std::sin(sigma);
  ApplySignRule(Out);
}

void QuatToOM(const TQuat& Q, TOM3x3& Out) {
  const double w = Q[0], x = Q[1], y = Q[2], z = Q[3];
  Out[0] = {2.0 * (w * w + x * x) - 1.0, 2.0 * (x * y - w * z), 2.0 * (x * z + w * y)};
  Out[1] = {2.0 * (x * y + w * z), 2.0 * (w * w + y * y) - 1.0, 2.0 * (y * z - w * x)};
  Out[2] = {2.0 * (x * z - w * y), 2.0 * (y * z + w * x), 2.0 * (w * w + z * z) - 1.0};
}

void OMToEuler(const TOM3x3& M, TEulAng& Out, bool InDegrees) {
  // Rounding can push a rotation matrix element just past +-1, where arccos
  // is undefined.
  TOM3x3 m = M;
  for (TVec3D& row : m) {
    row.x = Clamp1(row.x);
    row.y = Clamp1(row.y);
    row.z = Clamp1(row.z);
  }
  const double Phi = ArcCos(m[2].z);
  const double s = std::sin(Phi);
  double phi1, phi2;
  if (s <= 0.001) {
    // Gimbal lock: only phi1 + phi2 (or their difference near Phi = pi) is
    // defined, so it is all put into phi2.
    phi1 = 0.0;
    phi2 = ArcCos(m[0].x);
    if (-m[0].y < 0.0) phi2 = TwoPi - phi2;
  } else {
    phi1 = ArcCos(Clamp1(-m[1].z / s));
    if (m[0].z / s < 0.0) phi1 = TwoPi - phi1;
    phi2 = ArcCos(Clamp1(m[2].y / s));
    if (m[2].x / s < 0.0) phi2 = TwoPi - phi2;
  }
  if (InDegrees) {
    Out = {RadToDeg(phi1), RadToDeg(Phi), RadToDeg(phi2)};
  } else {
    Out = {phi1, Phi, phi2};
  }
}

void QuatToEuler(const TQuat& Q, TEulAng& Out, bool InDegrees) {
  TOM3x3 m;
  QuatToOM(Q, m);
  OMToEuler(m, Out, InDegrees);
}

void OMToQuat(const TOM3x3& M, TQuat& Out) {
  TQuat q;
  const double t = 1.0 + M[0].x + M[1].y + M[2].z;
  if (std::fabs(t) > 0.1) {
    const double w = std::sqrt(t) / 2.0;
    q[0] = w;
    q[1] = (M[2].y - M[1].z) / (4.0 * w);
    q[2] = (M[0].z - M[2].x) / (4.0 * w);
    q[3] = (M[1].x - M[0].y) / (4.0 * w);
  } else {
    // Near a half turn w is small and dividing by it loses everything; pivot
    // on the largest diagonal element instead. Indices are 0-based here, so
    // (i, j, k) = (0, 1, 2) is the x pivot.
    int i = 0, j = 1, k = 2;
    const double d0 = M[0].x, d1 = M[1].y, d2 = M[2].z;
    if (d1 >= d0 && d1 >= d2) {
      i = 1, j = 2, k = 0;
    } else if (d2 >= d0 && d2 >= d1) {
      i = 2, j = 0, k = 1;
    }
    const double r = std::sqrt(1.0 + At(M, i, i) - At(M, j, j) - At(M, k, k));
    q[0] = (At(M, k, j) - At(M, j, k)) / (2.0 * r);
    q[1 + i] = r / 2.0;
    q[1 + j] = (At(M, i, j) + At(M, j, i)) / (2.0 * r);
    q[1 + k] = (At(M, k, i) + At(M, i, k)) / (2.0 * r);
  }
  ApplySignRule(q);
  Out = q;
}

void BuildSymQuat(TSymQuat& Out, std::int32_t LaueGroup) {
  const auto Q = MakeQuat;
  switch (LaueGroup) {
    case 1:
      Out = {Q(1, 0, 0, 0)};
      break;
    case 2:
      Out = {Q(1, 0, 0, 0), Q(0, 0, 1, 0)};
      break;
    case 3:
      Out = {Q(1, 0, 0, 0), Q(0, 0, 1, 0), Q(0, 0, 0, 1), Q(0, 1, 0, 0)};
      break;
    case 4:
      Out = {Q(1, 0, 0, 0), Q(0, 0, 0, 1), Q(R2, 0, 0, R2), Q(-R2, 0, 0, R2)};
      break;
    case 5:
      Out = {Q(1, 0, 0, 0),   Q(0, 0, 1, 0),    Q(0, 0, 0, 1),   Q(0, 1, 0, 0),
             Q(R2, 0, 0, R2), Q(-R2, 0, 0, R2), Q(0, R2, R2, 0), Q(0, -R2, R2, 0)};
      break;
    case 6:
      Out = {Q(1, 0, 0, 0), Q(-0.5, 0, 0, R3), Q(0.5, 0, 0, R3)};
      break;
    case 7:
      Out = {Q(1, 0, 0, 0),    Q(0, 0, 1, 0),     Q(-0.5, 0, 0, R3),
             Q(0.5, 0, 0, R3), Q(0, R3, -0.5, 0), Q(0, -R3, -0.5, 0)};
      break;
    case 8:
      Out = {Q(1, 0, 0, 0),    Q(0, 0, 0, 1),     Q(-0.5, 0, 0, R3),
             Q(0.5, 0, 0, R3), Q(-R3, 0, 0, 0.5), Q(R3, 0, 0, 0.5)};
      break;
    case 9:
      Out = {Q(1, 0, 0, 0),     Q(0, 0, 1, 0),      Q(0, 0, 0, 1),     Q(0, 1, 0, 0),
             Q(-0.5, 0, 0, R3), Q(0.5, 0, 0, R3),   Q(-R3, 0, 0, 0.5), Q(R3, 0, 0, 0.5),
             Q(0, R3, -0.5, 0), Q(0, -R3, -0.5, 0), Q(0, 0.5, -R3, 0), Q(0, -0.5, -R3, 0)};
      break;
    case 10:
      Out = {Q(1, 0, 0, 0),
             Q(0, 0, 1, 0),
             Q(0, 0, 0, 1),
             Q(0, 1, 0, 0),
             Q(-0.5, 0.5, 0.5, 0.5),
             Q(0.5, 0.5, 0.5, 0.5),
             Q(-0.5, -0.5, -0.5, 0.5),
             Q(0.5, -0.5, -0.5, 0.5),
             Q(0.5, -0.5, 0.5, 0.5),
             Q(-0.5, -0.5, 0.5, 0.5),
             Q(0.5, 0.5, -0.5, 0.5),
             Q(-0.5, 0.5, -0.5, 0.5)};
      break;
    case 11:
      Out = {Q(1, 0, 0, 0),
             Q(0, 0, 0, 1),
             Q(0, 0, 1, 0),
             Q(0, 1, 0, 0),
             Q(-R2, R2, 0, 0),
             Q(0, 0, R2, R2),
             Q(R2, R2, 0, 0),
             Q(0, 0, -R2, R2),
             Q(-R2, 0, R2, 0),
             Q(0, -R2, 0, R2),
             Q(-R2, 0, -R2, 0),
             Q(0, R2, 0, R2),
             Q(0, R2, R2, 0),
             Q(0, -R2, R2, 0),
             Q(R2, 0, 0, R2),
             Q(-R2, 0, 0, R2),
             Q(-0.5, -0.5, -0.5, 0.5),
             Q(0.5, 0.5, -0.5, 0.5),
             Q(-0.5, 0.5, 0.5, 0.5),
             Q(0.5, -0.5, 0.5, 0.5),
             Q(0.5, 0.5, 0.5, 0.5),
             Q(-0.5, 0.5, -0.5, 0.5),
             Q(0.5, -0.5, -0.5, 0.5),
             Q(-0.5, -0.5, 0.5, 0.5)};
      break;
    default:
      Out.clear();
      break;
  }
}

double MisorientationAngle(const TQuat& Q1, const TQuat& Q2, std::int32_t LaueGroup) {
  TQuat inv = Q2;
  QuatInvert(inv);
  TQuat d;
  QuatMultiply(inv, Q1, d);
  const double W = std::fabs(d[0]), X = std::fabs(d[1]), Y = std::fabs(d[2]), Z = std::fabs(d[3]);

  // Each formula is the largest |scalar part| of d * s over the group's
  // operators s, folded by hand so that no loop over up to 24 operators runs
  // twice per pixel while a map loads.
  double m;
  switch (LaueGroup) {
    case 2:
      m = std::max(W, Y);
      break;
    case 3:
      m = std::max(std::max(W, X), std::max(Y, Z));
      break;
    case 4:
      m = std::max(std::max(W, Z), (W + Z) * R2);
      break;
    case 5:
      m = std::max(std::max(std::max(W, X), std::max(Y, Z)), std::max((W + Z) * R2, (X + Y) * R2));
      break;
    case 6:
      m = std::max(W, Z * R3 + W / 2.0);
      break;
    case 7:
      m = std::max(std::max(W, Y), std::max(Z * R3 + W / 2.0, X * R3 + Y / 2.0));
      break;
    case 8: {
      const double a = std::max(W, Z), b = std::min(W, Z);
      m = std::max(a, a * R3 + b / 2.0);
      break;
    }
    case 9: {
      const double a = std::max(W, Z), b = std::min(W, Z);
      const double c = std::max(X, Y), e = std::min(X, Y);
      m = std::max(std::max(a, c), std::max(a * R3 + b / 2.0, c * R3 + e / 2.0));
      break;
    }
    case 10:
      m = std::max(std::max(std::max(W, X), std::max(Y, Z)), (W + X + Y + Z) / 2.0);
      break;
    case 11: {
      const double hi1 = std::max(W, X), lo1 = std::min(W, X);
      const double hi2 = std::max(Y, Z), lo2 = std::min(Y, Z);
      const double p = std::max(hi1, hi2);
      const double q = std::max(std::min(hi1, hi2), std::max(lo1, lo2));
      m = std::max(std::max(p, (W + X + Y + Z) / 2.0), (p + q) * R2);
      break;
    }
    default:
      // Group 1, and any number outside 1..11: no symmetry, so the angle is
      // always a real one in [0, pi].
      m = W;
      break;
  }
  // Identical orientations, symmetric equivalents and slightly long inputs
  // all land here, so arccos never sees an argument at or above 1.
  if (m < 0.9999999) return 2.0 * ArcCos(m);
  return 0.0;
}

}  // namespace tavrix
