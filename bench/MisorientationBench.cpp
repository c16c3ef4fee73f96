// Per-call cost of the two routines that run for every pixel while a map
// loads: EulerToQuat once, MisorientationAngle twice.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "orientation/Quat.h"

namespace {

using tavrix::TEulAng;
using tavrix::TQuat;

// Enough distinct inputs that the branch predictor cannot learn the winning
// branch of the closed formulas, few enough to stay in cache like a map row.
constexpr std::size_t kInputs = 4096;

std::vector<TQuat> RandomQuats() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> n;
  std::vector<TQuat> qs(kInputs + 1);
  for (TQuat& q : qs) {
    q = {n(rng), n(rng), n(rng), n(rng)};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= len;
  }
  return qs;
}

void BM_MisorientationAngle(benchmark::State& state) {
  const auto group = static_cast<std::int32_t>(state.range(0));
  const std::vector<TQuat> qs = RandomQuats();
  std::size_t i = 0;
  for (auto _ : state) {
    // Neighbouring entries, as the neighbour pass pairs a pixel with the one
    // beside it.
    benchmark::DoNotOptimize(tavrix::MisorientationAngle(qs[i + 1], qs[i], group));
    i = (i + 1) % kInputs;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MisorientationAngle)->Arg(1)->Arg(9)->Arg(11);

void BM_EulerToQuat(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 6.283185307179586);
  std::vector<TEulAng> angles(kInputs);
  for (TEulAng& e : angles) e = {u(rng), u(rng) / 2, u(rng)};
  std::size_t i = 0;
  TQuat q;
  for (auto _ : state) {
    tavrix::EulerToQuat(angles[i], q, false);
    benchmark::DoNotOptimize(q);
    i = (i + 1) % kInputs;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EulerToQuat);

}  // namespace

BENCHMARK_MAIN();
