// Cost per call of the number texts in the writers' hot loops: the ANG writer
// formats three angles per pixel ("%9.5f"), the boundary statistics file one
// angle per boundary pair (the 15-digit general form), the CTF writer five
// numbers per pixel (FormatFloatWidth). The readers parse several per line.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "map/AngText.h"
#include "platform/NumberText.h"

namespace {

// Euler angles in radians as the ANG writer sees them, [0, 2pi].
std::vector<double> Angles() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  std::vector<double> v(4096);
  for (auto& x : v) x = angle(rng);
  return v;
}

// Misorientations in degrees as the statistics file sees them.
std::vector<long double> Degrees() {
  const long double radToDeg = 180 / 3.141592653589793238462643383279502884L;
  std::vector<long double> v;
  for (double x : Angles()) v.push_back(x / 4 * radToDeg);
  return v;
}

void BM_FormatFixed_9_5(benchmark::State& state) {
  const auto values = Angles();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = tavrix::FormatFixed(values[i++ & 4095], 9, 5, '.');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatFixed_9_5);

void BM_AppendFixed_9_5(benchmark::State& state) {
  const auto values = Angles();
  std::string line;
  std::size_t i = 0;
  for (auto _ : state) {
    line.clear();
    tavrix::AppendFixed(line, values[i++ & 4095], 9, 5, '.');
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_AppendFixed_9_5);

void BM_FormatStatNumber(benchmark::State& state) {
  const auto values = Degrees();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = tavrix::FormatStatNumber(values[i++ & 4095], '.');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatStatNumber);

void BM_AppendStatNumber(benchmark::State& state) {
  const auto values = Degrees();
  std::string line;
  std::size_t i = 0;
  for (auto _ : state) {
    line.clear();
    tavrix::AppendGeneral(line, values[i++ & 4095], 15, 3, '.');
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_AppendStatNumber);

void BM_FormatFloatWidth_6(benchmark::State& state) {
  const auto values = Degrees();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = tavrix::FormatFloatWidth(6, values[i++ & 4095], '.');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatFloatWidth_6);

// A value far outside the files' range, which takes the big-integer path.
void BM_FormatStatNumber_Tiny(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = tavrix::FormatStatNumber(1.2345678901234e-300, '.');
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FormatStatNumber_Tiny);

void BM_StrToFloat(benchmark::State& state) {
  std::vector<std::string> texts;
  for (double x : Angles()) texts.push_back(tavrix::FormatFixed(x, 0, 5, '.'));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrix::StrToFloat(texts[i++ & 4095], '.'));
  }
}
BENCHMARK(BM_StrToFloat);

// A data line of an ANG file as the reader parses it: phi1 Phi phi2 x y IQ
// CI phase (words 9 and 10 are not read), in the layout of TSL's files.
void BM_ParseDataWords(benchmark::State& state) {
  std::vector<std::string> lines;
  const std::vector<double> a = Angles();
  for (std::size_t k = 0; k < a.size(); ++k) {
    std::string line = "  ";
    for (int j = 0; j < 3; ++j)
      line += tavrix::FormatFixed(a[(k + 1000 * j) % a.size()], 9, 5, '.') + " ";
    line += tavrix::FormatFixed(static_cast<double>(k % 200) * 0.4999, 12, 5, '.') + " " +
            tavrix::FormatFixed(static_cast<double>(k / 200) * 0.4999, 12, 5, '.') + " " +
            tavrix::FormatFixed(static_cast<double>(k % 250), 6, 1, '.') + "  0.667  1";
    lines.push_back(line);
  }
  std::size_t i = 0;
  double v[7];
  std::int32_t phase = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavrix::detail::ParseDataWords(lines[i++ & 4095], v, phase));
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(lines[1]);
}
BENCHMARK(BM_ParseDataWords);

}  // namespace

BENCHMARK_MAIN();
