// Quaternion arithmetic and the Euler / matrix / quaternion conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "orientation/Quat.h"

namespace tavrix {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kR2 = 0.7071067811865476;
constexpr double kR3 = 0.8660254037844386;

void ExpectQuatNear(const TQuat& actual, const TQuat& expected, double tol) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "component " << i;
}

// The Bunge matrix g (sample to crystal), written out independently of the
// quaternion routines.
TOM3x3 BungeMatrix(double phi1, double Phi, double phi2) {
  const double c1 = std::cos(phi1), s1 = std::sin(phi1);
  const double c = std::cos(Phi), s = std::sin(Phi);
  const double c2 = std::cos(phi2), s2 = std::sin(phi2);
  return {TVec3D{c1 * c2 - s1 * s2 * c, s1 * c2 + c1 * s2 * c, s2 * s},
          TVec3D{-c1 * s2 - s1 * c2 * c, -s1 * s2 + c1 * c2 * c, c2 * s},
          TVec3D{s1 * s, -c1 * s, c}};
}

double Elem(const TOM3x3& m, int row, int col) {
  return col == 0 ? m[row].x : (col == 1 ? m[row].y : m[row].z);
}

TQuat RandomUnitQuat(std::mt19937_64& rng) {
  std::normal_distribution<double> n;
  TQuat q{n(rng), n(rng), n(rng), n(rng)};
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= len;
  return q;
}

TQuat Negated(const TQuat& q) {
  return {-q[0], -q[1], -q[2], -q[3]};
}

TEST(QuatMultiply, FollowsHamiltonsRules) {
  const TQuat one{1, 0, 0, 0}, i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
  struct Case {
    TQuat a, b, product;
  } cases[] = {
      {i, j, k},
      {j, k, i},
      {k, i, j},
      {j, i, Negated(k)},
      {i, i, Negated(one)},
      {one, k, k},
      {{1, 2, 3, 4}, {5, 6, 7, 8}, {-60, 12, 30, 24}},
  };
  for (const Case& c : cases) {
    TQuat out;
    QuatMultiply(c.a, c.b, out);
    EXPECT_EQ(out, c.product);
  }
}

TEST(QuatMultiply, ComposesRotationsAndAllowsAliasing) {
  std::mt19937_64 rng(7);
  for (int n = 0; n < 200; ++n) {
    const TQuat a = RandomUnitQuat(rng), b = RandomUnitQuat(rng);
    TQuat ab;
    QuatMultiply(a, b, ab);
    // R(a b) = R(a) R(b): the product applies b first.
    TOM3x3 ra, rb, rab;
    QuatToOM(a, ra);
    QuatToOM(b, rb);
    QuatToOM(ab, rab);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int t = 0; t < 3; ++t) sum += Elem(ra, r, t) * Elem(rb, t, c);
        EXPECT_NEAR(Elem(rab, r, c), sum, 1e-14);
      }
    TQuat intoA = a, intoB = b;
    QuatMultiply(intoA, b, intoA);
    QuatMultiply(a, intoB, intoB);
    EXPECT_EQ(intoA, ab);
    EXPECT_EQ(intoB, ab);
  }
}

TEST(QuatInvert, BranchesOnTheScalarPart) {
  struct Case {
    TQuat q, inverse;
  } cases[] = {
      {{0, 0.6, 0.8, 0}, {0, -0.6, -0.8, 0}},  // w*w < 0.001: conjugate
      {{0.6, 0.8, 0, 0}, {-0.6, 0.8, 0, 0}},   // otherwise w alone flips
      {{0.03, 0, 0, 1}, {0.03, 0, 0, -1}},     // 0.0009 < 0.001
      {{-0.04, 0, 1, 0}, {0.04, 0, 1, 0}},     // 0.0016 >= 0.001
  };
  for (const Case& c : cases) {
    TQuat q = c.q;
    QuatInvert(q);
    EXPECT_EQ(q, c.inverse);
  }
  // Either branch undoes the rotation: q q^-1 is the identity up to sign.
  std::mt19937_64 rng(3);
  for (int n = 0; n < 100; ++n) {
    const TQuat q = RandomUnitQuat(rng);
    TQuat inv = q, prod;
    QuatInvert(inv);
    QuatMultiply(q, inv, prod);
    EXPECT_NEAR(std::fabs(prod[0]), 1.0, 1e-15);
    EXPECT_NEAR(prod[1], 0.0, 1e-15);
    EXPECT_NEAR(prod[2], 0.0, 1e-15);
    EXPECT_NEAR(prod[3], 0.0, 1e-15);
  }
}

TEST(EulerToQuat, SignRuleTestsZNotW) {
  struct Case {
    TEulAng degrees;
    TQuat q;
  } cases[] = {
      {{300, 0, 0}, {-kR3, 0, 0, 0.5}},  // z = 1/2 >= 0 keeps a negative w
      {{0, 0, -60}, {-kR3, 0, 0, 0.5}},  // z was -1/2: all four negated
      {{0, 270, 0}, {-kR2, kR2, 0, 0}},  // z = -0.0 is not below 0
  };
  for (const Case& c : cases) {
    TQuat q;
    EulerToQuat(c.degrees, q, true);
    ExpectQuatNear(q, c.q, 1e-15);
    EXPECT_GE(q[3], 0.0);
  }
}

TEST(EulerToQuat, RotatesCrystalToSampleWithNonNegativeZ) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-7.0, 7.0);
  for (int n = 0; n < 300; ++n) {
    const TEulAng e{u(rng), u(rng), u(rng)};
    TQuat q;
    EulerToQuat(e, q, false);
    EXPECT_GE(q[3], 0.0);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-15);
    // R(q) must be the transpose of the Bunge matrix g.
    TOM3x3 r;
    QuatToOM(q, r);
    const TOM3x3 g = BungeMatrix(e[0], e[1], e[2]);
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(Elem(r, i, k), Elem(g, k, i), 1e-14);
    // Degrees and radians agree.
    TQuat qd;
    EulerToQuat({e[0] * 180 / kPi, e[1] * 180 / kPi, e[2] * 180 / kPi}, qd, true);
    ExpectQuatNear(qd, q, 1e-14);
  }
}

TEST(QuatToEuler, DegenerateAndGeneralAngles) {
  struct Case {
    TEulAng in, out;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{0.3, 0, 0.5}, {0, 0, 0.8}},                      // Phi = 0: the sum
      {{0.3, kPi, 0.5}, {0, kPi, 0.2}},                  // Phi = pi: the difference
      {{2.0, 0.0001, 5.0}, {0, 0.0001, 7.0 - 2 * kPi}},  // sin 0.0001 <= 0.001
      {{0.5, 0.0011, 0.7}, {0.5, 0.0011, 0.7}},          // just past the threshold
      {{1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}},
      {{5.5, 0.4, 4.5}, {5.5, 0.4, 4.5}},  // both wrapped above pi
      {{-1.0, 1.0, -2.0}, {2 * kPi - 1.0, 1.0, 2 * kPi - 2.0}},
  };
  for (const Case& c : cases) {
    TQuat q;
    EulerToQuat(c.in, q, false);
    TEulAng e;
    QuatToEuler(q, e, false);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(e[i], c.out[i], 1e-7) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    TEulAng deg;
    QuatToEuler(q, deg, true);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(deg[i], c.out[i] * 180 / kPi, 1e-5);
    // The degenerate branch puts everything into phi2.
    if (c.out[0] == 0.0) {
      EXPECT_EQ(e[0], 0.0);
    }
  }
}

TEST(QuatToEuler, IdentityAndSignOfQDoNotMatter) {
  TEulAng e;
  QuatToEuler({1, 0, 0, 0}, e, false);
  EXPECT_EQ(e, (TEulAng{0, 0, 0}));
  std::mt19937_64 rng(5);
  for (int n = 0; n < 100; ++n) {
    const TQuat q = RandomUnitQuat(rng);
    TEulAng a, b;
    QuatToEuler(q, a, false);
    QuatToEuler(Negated(q), b, false);
    EXPECT_EQ(a, b);
    for (double v : {a[0], a[2]}) {
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 2 * kPi);
    }
    EXPECT_GE(a[1], 0.0);
    EXPECT_LE(a[1], kPi);
  }
}

TEST(OMToEuler, ClampsAndDoesNotFoldTwoPi) {
  // A rotation matrix a rounding error past +-1 is still read.
  const double over = 1.0 + 4e-16;
  const TOM3x3 id{TVec3D{over, 0, 0}, TVec3D{0, over, 0}, TVec3D{0, 0, over}};
  TEulAng e;
  OMToEuler(id, e, false);
  EXPECT_EQ(e, (TEulAng{0, 0, 0}));
  const TOM3x3 halfTurnX{TVec3D{over, 0, 0}, TVec3D{0, -over, 0}, TVec3D{0, 0, -over}};
  OMToEuler(halfTurnX, e, false);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(e[1], kPi);
  EXPECT_EQ(e[2], 0.0);

  // A tiny negative turn about z: arccos 1 = 0 with a negative sine is
  // written as exactly 2 pi, not 0.
  const TOM3x3 tiny{TVec3D{1.0, 1e-10, 0}, TVec3D{-1e-10, 1.0, 0}, TVec3D{0, 0, 1.0}};
  OMToEuler(tiny, e, false);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(e[2], 6.283185307179586);

  // The caller's matrix is not changed by the clamping.
  TOM3x3 copy = halfTurnX;
  OMToEuler(copy, e, true);
  EXPECT_EQ(copy[1].y, -over);
  EXPECT_NEAR(e[1], 180.0, 1e-12);
}

TEST(OMToQuat, BranchesAndPivots) {
  struct Case {
    const char* what;
    TOM3x3 m;
    TQuat q;
  } cases[] = {
      // -2 / (4 w) lands one unit in the last place below sqrt(2)/2; the map
      // frame rotation depends on exactly this value.
      {"t = 2, negated by the sign rule",
       {TVec3D{0, 1, 0}, TVec3D{-1, 0, 0}, TVec3D{0, 0, 1}},
       {-kR2, 0, 0, std::nextafter(kR2, 0.0)}},
      {"pivot x", {TVec3D{1, 0, 0}, TVec3D{0, -1, 0}, TVec3D{0, 0, -1}}, {0, 1, 0, 0}},
      {"pivot y", {TVec3D{-1, 0, 0}, TVec3D{0, 1, 0}, TVec3D{0, 0, -1}}, {0, 0, 1, 0}},
      {"pivot z: second not >= third",
       {TVec3D{-1, 0, 0}, TVec3D{0, -1, 0}, TVec3D{0, 0, 1}},
       {0, 0, 0, 1}},
      {"identity", {TVec3D{1, 0, 0}, TVec3D{0, 1, 0}, TVec3D{0, 0, 1}}, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TQuat q;
    OMToQuat(c.m, q);
    EXPECT_EQ(q, c.q) << c.what;
  }
}

TEST(OMToQuat, InvertsQuatToOMNearHalfTurnsToo) {
  // Half turns about many axes exercise all three pivots; the rest the first
  // branch. The result is the input up to sign, with z >= 0.
  std::mt19937_64 rng(13);
  for (int n = 0; n < 600; ++n) {
    TQuat q = RandomUnitQuat(rng);
    if (n % 2 == 0) {
      q[0] *= 0.01;  // within a few degrees of a half turn
      const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      for (double& v : q) v /= len;
    }
    TOM3x3 m;
    QuatToOM(q, m);
    TQuat back;
    OMToQuat(m, back);
    EXPECT_GE(back[3], 0.0);
    const TQuat expected = q[3] < 0 ? Negated(q) : q;
    ExpectQuatNear(back, expected, 1e-13);
  }
}

}  // namespace
}  // namespace tavrix
