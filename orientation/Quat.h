// Quaternions, Euler angles, rotation matrices, the symmetry operators of the
// eleven Laue groups and the misorientation angle.
//
// Conventions (docs/conventions.md): quaternions are (w, x, y, z), scalar
// first, unit length; R(q) maps v to q v q^-1. Euler angles are Bunge
// (phi1, Phi, phi2); EulerToQuat returns the q whose R(q) is the transpose of
// the Bunge matrix g, i.e. it takes crystal to sample coordinates. Angles are
// radians unless an InDegrees flag is set. All routines are pure, allocate
// nothing, and copy their inputs before writing outputs, so an output may
// alias an input.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tavrix {

using TQuat = std::array<double, 4>;    // (w, x, y, z)
using TEulAng = std::array<double, 3>;  // (phi1, Phi, phi2)
struct TVec3D {
  double x, y, z;
};
using TOM3x3 = std::array<TVec3D, 3>;  // rows; .x .y .z are columns 0, 1, 2
using TSymQuat = std::vector<TQuat>;

// Degree/radian factors in extended precision: x * DegToRadL, never
// (x * pi) / 180.
inline constexpr long double PiL = 3.141592653589793238462643383279502884L;
inline constexpr long double DegToRadL = PiL / 180.0L;
inline constexpr long double RadToDegL = 180.0L / PiL;

TQuat MakeQuat(double q0, double q1, double q2, double q3);

// Out := A * B (Hamilton product).
void QuatMultiply(const TQuat& A, const TQuat& B, TQuat& Out);

// The inverse rotation, in place: the conjugate when w*w < 0.001, otherwise
// only w is negated (the conjugate times -1).
void QuatInvert(TQuat& Q);

// Bunge angles to a quaternion with z >= 0 (the sign rule tests z, not w).
void EulerToQuat(const TEulAng& E, TQuat& Out, bool InDegrees);

void QuatToOM(const TQuat& Q, TOM3x3& Out);

// Bunge angles of a rotation matrix (crystal to sample): phi1 in [0, 2pi],
// Phi in [0, pi], phi2 in [0, 2pi]. Elements are clamped to [-1, 1] first.
void OMToEuler(const TOM3x3& M, TEulAng& Out, bool InDegrees);

void QuatToEuler(const TQuat& Q, TEulAng& Out, bool InDegrees);

// The quaternion of a rotation matrix, z >= 0.
void OMToQuat(const TOM3x3& M, TQuat& Out);

// Fills Out with the proper rotations of Laue group 1..11 in the fixed table
// order, identity first; any other number gives an empty list.
void BuildSymQuat(TSymQuat& Out, std::int32_t LaueGroup);

// The symmetry-reduced misorientation angle between Q1 and Q2, radians in
// [0, pi]. Evaluated by one closed formula per group; below
// 2*arccos(0.9999999) it is exactly 0. A group outside 1..11 is treated as
// group 1 (no symmetry).
double MisorientationAngle(const TQuat& Q1, const TQuat& Q2, std::int32_t LaueGroup);

}  // namespace tavrix
