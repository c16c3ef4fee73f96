// The Laue-group operator lists and the symmetry-reduced misorientation angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "orientation/Quat.h"

namespace tavrix {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kR2 = 0.7071067811865476;
constexpr double kR3 = 0.8660254037844386;
constexpr int kGroups = 11;

TQuat RandomUnitQuat(std::mt19937_64& rng) {
  std::normal_distribution<double> n;
  TQuat q{n(rng), n(rng), n(rng), n(rng)};
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= len;
  return q;
}

// A rotation of Degrees about the axis (x, y, z), which need not be unit.
TQuat AxisAngle(double Degrees, double x, double y, double z) {
  const double h = Degrees * kPi / 360.0;
  const double len = std::sqrt(x * x + y * y + z * z);
  const double s = std::sin(h) / len;
  return {std::cos(h), s * x, s * y, s * z};
}

TQuat Times(const TQuat& a, const TQuat& b) {
  TQuat r;
  QuatMultiply(a, b, r);
  return r;
}

bool SameUpToSign(const TQuat& a, const TQuat& b, double tol) {
  bool plus = true, minus = true;
  for (int i = 0; i < 4; ++i) {
    plus = plus && std::fabs(a[i] - b[i]) <= tol;
    minus = minus && std::fabs(a[i] + b[i]) <= tol;
  }
  return plus || minus;
}

TSymQuat Build(int group) {
  TSymQuat s;
  BuildSymQuat(s, group);
  return s;
}

TEST(BuildSymQuat, CountsAndOutOfRangeGroups) {
  struct Case {
    int group;
    std::size_t count;
  } cases[] = {{1, 1},  {2, 2},   {3, 4},   {4, 4}, {5, 8},  {6, 3},  {7, 6},       {8, 6},
               {9, 12}, {10, 12}, {11, 24}, {0, 0}, {12, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
  for (const Case& c : cases) {
    // Start from a longer list: the old operators must all go.
    TSymQuat s = Build(11);
    s.push_back({9, 9, 9, 9});
    BuildSymQuat(s, c.group);
    EXPECT_EQ(s.size(), c.count) << "group " << c.group;
    if (!s.empty()) {
      EXPECT_EQ(s[0], (TQuat{1, 0, 0, 0})) << "group " << c.group;
    }
  }
}

// The lists in stored order, given as the rotation (angle, axis) of each
// operator; turned into quaternions here, so the signs of w and of the axis
// are checked as well as the order.
struct Rot {
  double deg, x, y, z;
};
const std::vector<Rot> kOrder[kGroups + 1] = {
    {},
    {{0, 0, 0, 1}},
    {{0, 0, 0, 1}, {180, 0, 1, 0}},
    {{0, 0, 0, 1}, {180, 0, 1, 0}, {180, 0, 0, 1}, {180, 1, 0, 0}},
    {{0, 0, 0, 1}, {180, 0, 0, 1}, {90, 0, 0, 1}, {270, 0, 0, 1}},
    {{0, 0, 0, 1},
     {180, 0, 1, 0},
     {180, 0, 0, 1},
     {180, 1, 0, 0},
     {90, 0, 0, 1},
     {270, 0, 0, 1},
     {180, 1, 1, 0},
     {180, -1, 1, 0}},
    {{0, 0, 0, 1}, {240, 0, 0, 1}, {120, 0, 0, 1}},
    {{0, 0, 0, 1},
     {180, 0, 1, 0},
     {240, 0, 0, 1},
     {120, 0, 0, 1},
     {180, kR3, -0.5, 0},
     {180, -kR3, -0.5, 0}},
    {{0, 0, 0, 1}, {180, 0, 0, 1}, {240, 0, 0, 1}, {120, 0, 0, 1}, {300, 0, 0, 1}, {60, 0, 0, 1}},
    {{0, 0, 0, 1},
     {180, 0, 1, 0},
     {180, 0, 0, 1},
     {180, 1, 0, 0},
     {240, 0, 0, 1},
     {120, 0, 0, 1},
     {300, 0, 0, 1},
     {60, 0, 0, 1},
     {180, kR3, -0.5, 0},
     {180, -kR3, -0.5, 0},
     {180, 0.5, -kR3, 0},
     {180, -0.5, -kR3, 0}},
    {{0, 0, 0, 1},
     {180, 0, 1, 0},
     {180, 0, 0, 1},
     {180, 1, 0, 0},
     {240, 1, 1, 1},
     {120, 1, 1, 1},
     {240, -1, -1, 1},
     {120, -1, -1, 1},
     {120, -1, 1, 1},
     {240, -1, 1, 1},
     {120, 1, -1, 1},
     {240, 1, -1, 1}},
    {{0, 0, 0, 1},    {180, 0, 0, 1},   {180, 0, 1, 0},   {180, 1, 0, 0},  {270, 1, 0, 0},
     {180, 0, 1, 1},  {90, 1, 0, 0},    {180, 0, -1, 1},  {270, 0, 1, 0},  {180, -1, 0, 1},
     {270, 0, -1, 0}, {180, 1, 0, 1},   {180, 1, 1, 0},   {180, -1, 1, 0}, {90, 0, 0, 1},
     {270, 0, 0, 1},  {240, -1, -1, 1}, {120, 1, -1, 1},  {240, 1, 1, 1},  {120, -1, 1, 1},
     {120, 1, 1, 1},  {240, 1, -1, 1},  {120, -1, -1, 1}, {240, -1, 1, 1}},
};

TEST(BuildSymQuat, StoredOrderAndExactComponents) {
  const double allowed[] = {0, 1, -1, 0.5, -0.5, kR2, -kR2, kR3, -kR3};
  for (int g = 1; g <= kGroups; ++g) {
    const TSymQuat s = Build(g);
    ASSERT_EQ(s.size(), kOrder[g].size()) << "group " << g;
    for (std::size_t n = 0; n < s.size(); ++n) {
      const Rot& r = kOrder[g][n];
      const TQuat expected = AxisAngle(r.deg, r.x, r.y, r.z);
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(s[n][i], expected[i], 1e-15) << "group " << g << " operator " << n + 1;
        // The literals themselves, not values computed from them.
        EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), s[n][i]), std::end(allowed))
            << "group " << g << " operator " << n + 1 << " component " << i;
      }
    }
  }
}

TEST(BuildSymQuat, EveryListIsAGroup) {
  for (int g = 1; g <= kGroups; ++g) {
    const TSymQuat s = Build(g);
    for (const TQuat& a : s)
      for (const TQuat& b : s) {
        const TQuat ab = Times(a, b);
        const bool found = std::any_of(s.begin(), s.end(),
                                       [&](const TQuat& c) { return SameUpToSign(ab, c, 1e-15); });
        EXPECT_TRUE(found) << "group " << g;
      }
    // No rotation is listed twice.
    for (std::size_t i = 0; i < s.size(); ++i)
      for (std::size_t j = i + 1; j < s.size(); ++j)
        EXPECT_FALSE(SameUpToSign(s[i], s[j], 1e-6)) << "group " << g;
  }
}

// 2 arccos(m) in the system's atan2 form, with the same cut-off.
double AngleOf(double m) {
  if (m >= 0.9999999) return 0.0;
  return 2.0 * std::atan2(std::sqrt((1.0 + m) * (1.0 - m)), m);
}

// The plain definition: the largest |scalar part| of Q2^-1 Q1 s over the list.
double LoopMax(const TQuat& Q1, const TQuat& Q2, const TSymQuat& ops) {
  TQuat inv = Q2;
  QuatInvert(inv);
  const TQuat d = Times(inv, Q1);
  double m = 0;
  for (const TQuat& s : ops) m = std::max(m, std::fabs(Times(d, s)[0]));
  return m;
}

// An error of 1e-15 in m moves 2 arccos(m) by at most 2e-15 / sqrt(1 - m^2);
// the cut-off keeps 1 - m^2 >= 2e-7, so the bound stays below 5e-12 rad.
double AngleTolerance(double m) {
  if (m >= 0.9999999) return 0.0;
  return 2e-15 / std::sqrt((1.0 + m) * (1.0 - m)) + 1e-15;
}

TEST(MisorientationAngle, ClosedFormulaEqualsTheLoopOverOperators) {
  std::mt19937_64 rng(2024);
  std::normal_distribution<double> small(0.0, 0.05);
  for (int g = 1; g <= kGroups; ++g) {
    const TSymQuat ops = Build(g);
    std::uniform_int_distribution<std::size_t> pick(0, ops.size() - 1);
    for (int n = 0; n < 4000; ++n) {
      const TQuat q2 = RandomUnitQuat(rng);
      TQuat q1;
      if (n % 2 == 0) {
        q1 = RandomUnitQuat(rng);
      } else {
        // Close to a symmetric equivalent of q2, so that every operator gets
        // to be the best one and the angles are small.
        const TQuat wobble = AxisAngle(std::fabs(small(rng)) * 180 / kPi + 0.2, small(rng),
                                       small(rng), small(rng) + 0.01);
        q1 = Times(Times(q2, ops[pick(rng)]), wobble);
      }
      const double m = LoopMax(q1, q2, ops);
      EXPECT_NEAR(MisorientationAngle(q1, q2, g), AngleOf(m), AngleTolerance(m))
          << "group " << g << " sample " << n;
    }
  }
}

TEST(MisorientationAngle, Examples) {
  const TQuat id{1, 0, 0, 0};
  struct Case {
    Rot rotation;
    int group;
    double degrees;
  } cases[] = {
      {{90, 0, 0, 1}, 1, 90},   {{90, 0, 0, 1}, 3, 90},   {{90, 0, 0, 1}, 4, 0},
      {{90, 0, 0, 1}, 5, 0},    {{90, 0, 0, 1}, 6, 30},   {{90, 0, 0, 1}, 8, 30},
      {{90, 0, 0, 1}, 9, 30},   {{90, 0, 0, 1}, 10, 90},  {{90, 0, 0, 1}, 11, 0},
      {{180, 0, 1, 0}, 2, 0},   {{180, 1, 0, 0}, 2, 180}, {{180, 1, 0, 0}, 7, 60},
      {{180, 0, 1, 0}, 7, 0},   {{180, 1, 0, 0}, 9, 0},   {{60, 1, 1, 1}, 11, 60},
      {{60, 1, 1, 1}, 10, 60},  {{0.05, 0, 0, 1}, 1, 0},  {{0.06, 0, 0, 1}, 1, 0.06},
      {{0.05, 1, 2, 3}, 11, 0}, {{45, 1, 0, 0}, 11, 45},  {{100, 0, 0, 1}, 0, 100},
  };
  for (const Case& c : cases) {
    const TQuat q = AxisAngle(c.rotation.deg, c.rotation.x, c.rotation.y, c.rotation.z);
    const double angle = MisorientationAngle(q, id, c.group);
    EXPECT_NEAR(angle, c.degrees * kPi / 180, 1e-12)
        << c.rotation.deg << " deg in group " << c.group;
    if (c.degrees == 0) {
      EXPECT_EQ(angle, 0.0);
    }
  }
}

TEST(MisorientationAngle, SymmetriesOfTheResult) {
  std::mt19937_64 rng(99);
  double cubicMax = 0;
  for (int g = 1; g <= kGroups; ++g) {
    const TSymQuat ops = Build(g);
    for (int n = 0; n < 300; ++n) {
      const TQuat q1 = RandomUnitQuat(rng), q2 = RandomUnitQuat(rng);
      const TQuat minus1{-q1[0], -q1[1], -q1[2], -q1[3]};
      const TQuat minus2{-q2[0], -q2[1], -q2[2], -q2[3]};
      const double angle = MisorientationAngle(q1, q2, g);
      ASSERT_GE(angle, 0.0);
      ASSERT_LE(angle, kPi);
      if (g == 11) cubicMax = std::max(cubicMax, angle);

      EXPECT_EQ(MisorientationAngle(q1, q1, g), 0.0);
      EXPECT_EQ(MisorientationAngle(q1, minus1, g), 0.0);
      EXPECT_EQ(MisorientationAngle(minus1, q2, g), angle);
      EXPECT_EQ(MisorientationAngle(q1, minus2, g), angle);

      const double tol = AngleTolerance(std::cos(angle / 2)) * 4;
      EXPECT_NEAR(MisorientationAngle(q2, q1, g), angle, tol);
      const TQuat& s = ops[n % ops.size()];
      EXPECT_NEAR(MisorientationAngle(Times(q1, s), q2, g), angle, tol);
      EXPECT_NEAR(MisorientationAngle(q1, Times(q2, s), g), angle, tol);
    }
  }
  // The largest cubic misorientation is 62.8 degrees.
  EXPECT_LE(cubicMax, 62.8 * kPi / 180);
  EXPECT_GT(cubicMax, 45 * kPi / 180);
}

TEST(MisorientationAngle, GroupsOutsideTheRangeActAsTriclinic) {
  std::mt19937_64 rng(5);
  for (int n = 0; n < 200; ++n) {
    const TQuat q1 = RandomUnitQuat(rng), q2 = RandomUnitQuat(rng);
    const double triclinic = MisorientationAngle(q1, q2, 1);
    for (int g : {0, -1, 12, INT_MIN, INT_MAX})
      EXPECT_EQ(MisorientationAngle(q1, q2, g), triclinic);
  }
}

TEST(MisorientationAngle, ScalarPartsAboveOneGiveZero) {
  // Inputs a little longer than unit make m exceed 1, where arccos has no
  // value; the cut-off must catch them rather than return NaN.
  const TQuat longer{1.0000001, 0, 0, 0}, id{1, 0, 0, 0};
  for (int g = 0; g <= kGroups; ++g) EXPECT_EQ(MisorientationAngle(longer, id, g), 0.0);
  const TQuat longCube{0.5000001, 0.5000001, 0.5000001, 0.5000001};
  EXPECT_EQ(MisorientationAngle(longCube, id, 11), 0.0);
}

}  // namespace
}  // namespace tavrix
