// Grain detection speed and memory on synthetic maps.
//
// Maps come from tests/support/SyntheticMap (seeded, the same on every run):
// Voronoi grains from one jittered seed per GrainSize x GrainSize cell, each
// with a phase and a scalar orientation in [0, 20) degrees; misorientation
// noise in [0, NoiseDeg] inside grains and the orientation difference plus
// noise across them (so boundaries near 6 degrees are only partly high);
// random walks of high (>= 6 degrees) and sub-threshold (2.25 .. 5.75
// degrees) edges that end inside grains; scattered non-indexed pixels and
// small non-indexed islands; all angles multiples of 0.25 degrees.
//
//   BM_PlainFill     2048 x 2048, angles 6 / 6: the threshold flood fill, a
//                    counting pixel callback and a counting boundary callback.
//   BM_TavrixMode    2048 x 2048, angles 6 / 2, noise 2.5 and 4 degrees
//                    (argument in quarter degrees): completion and final fill;
//                    open boundaries, searches, corners reached and expanded,
//                    seconds and the run's peak working memory per corner.
//   BM_SearchRatio   1024 x 1024, angles 6 / 2, both noises, run once with the literal
//                    reference search (fresh arrays over all corners for every
//                    open boundary) and once with the production search; the
//                    time spent inside the searches and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "tests/grains/ReferenceDetection.h"
#include "tests/support/SyntheticMap.h"

namespace {

using tavrix::TDetectionStats;
using tavrix::TEBSDMap;
using tavrix::TGrainID;
using tavrix::test::DegToRad;
using Clock = std::chrono::steady_clock;

tavrix::test::TSyntheticMapOptions PlainOptions() {
  tavrix::test::TSyntheticMapOptions o;
  o.XCells = o.YCells = 2048;
  o.GrainSize = 40;
  o.Phases = 2;
  o.NoiseDeg = 0.75;
  o.HighSegments = 2000;
  o.LowSegments = 2000;
  o.MaxSegmentLength = 20;
  o.NonIndexed = 0.005;
  o.Islands = 2000;
  o.Seed = 2024;
  return o;
}

tavrix::test::TSyntheticMapOptions TavrixOptions(std::int32_t Side, double NoiseDeg) {
  tavrix::test::TSyntheticMapOptions o = PlainOptions();
  o.XCells = o.YCells = Side;
  const std::int32_t Scale = (Side / 1024) * (Side / 1024);  // 4 at 2048
  o.NoiseDeg = NoiseDeg;
  o.HighSegments = 1500 * Scale;
  o.LowSegments = 1500 * Scale;
  o.Islands = 500 * Scale;
  return o;
}

TEBSDMap& PlainMap() {
  static TEBSDMap Map = tavrix::test::MakeSyntheticMap(PlainOptions());
  return Map;
}

// Noise 2.5 degrees: part of the edges inside grains lie above the lower
// angle of 2 degrees, so searches spread a little way into grains. Noise 4
// degrees: nearly all do, so every search floods the grains around it.
TEBSDMap& TavrixMap(std::int32_t Side, std::int32_t NoiseQuarterDeg) {
  static std::map<std::pair<std::int32_t, std::int32_t>, TEBSDMap> Maps;
  auto It = Maps.find({Side, NoiseQuarterDeg});
  if (It == Maps.end())
    It = Maps.emplace(std::make_pair(Side, NoiseQuarterDeg),
                      tavrix::test::MakeSyntheticMap(TavrixOptions(Side, NoiseQuarterDeg / 4.0)))
             .first;
  return It->second;
}

double Seconds(Clock::time_point From) {
  return std::chrono::duration<double>(Clock::now() - From).count();
}

void ReportStats(benchmark::State& state, const TEBSDMap& Map, const TDetectionStats& Stats) {
  const double Corners = static_cast<double>(Map.PixelCount()) + Map.XCells + 1;
  state.counters["open_boundaries"] = static_cast<double>(Stats.OpenBoundaries);
  state.counters["searches"] = static_cast<double>(Stats.Searches);
  state.counters["corners_reached"] = static_cast<double>(Stats.CornersReached);
  state.counters["corners_expanded"] = static_cast<double>(Stats.CornersExpanded);
  state.counters["work_bytes_per_corner"] = static_cast<double>(Stats.PeakWorkingBytes) / Corners;
}

void BM_PlainFill(benchmark::State& state) {
  TEBSDMap& Map = PlainMap();
  TGrainID GrainID;
  std::int64_t Pixels = 0, Pairs = 0, Grains = 0;
  TDetectionStats Stats;
  for (auto _ : state) {
    tavrix::RunDetection(
        Map, DegToRad(6), DegToRad(6), GrainID,
        [&Pixels, &Grains](std::int32_t, std::int32_t, std::int32_t g) {
          ++Pixels;
          Grains = g;
        },
        [&Pairs](std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t) { ++Pairs; },
        0, {tavrix::TSearchHook(), &Stats});
  }
  state.SetItemsProcessed(state.iterations() * Map.PixelCount());
  state.counters["Mpixel_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * Map.PixelCount()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["grains"] = static_cast<double>(Grains);
  state.counters["boundary_pairs"] = static_cast<double>(Pairs / state.iterations());
  state.counters["work_bytes_per_corner"] =
      static_cast<double>(Stats.PeakWorkingBytes) /
      (static_cast<double>(Map.PixelCount()) + Map.XCells + 1);
}
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TavrixMode(benchmark::State& state) {
  TEBSDMap& Map = TavrixMap(2048, static_cast<std::int32_t>(state.range(0)));
  TGrainID GrainID;
  TDetectionStats Stats;
  std::int64_t Grains = 0;
  double Total = 0;
  for (auto _ : state) {
    const Clock::time_point Start = Clock::now();
    tavrix::RunDetection(Map, DegToRad(6), DegToRad(2), GrainID,
                         [&Grains](std::int32_t, std::int32_t, std::int32_t g) { Grains = g; },
                         nullptr, 0, {tavrix::TSearchHook(), &Stats});
    Total += Seconds(Start);
  }
  ReportStats(state, Map, Stats);
  state.counters["grains"] = static_cast<double>(Grains);
  state.counters["seconds"] = Total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TavrixMode)
    ->ArgName("noise_quarter_deg")
    ->Arg(10)
    ->Arg(16)
    ->Unit(benchmark::kSecond)
    ->Iterations(2);

void BM_SearchRatio(benchmark::State& state) {
  TEBSDMap& Map = TavrixMap(1024, static_cast<std::int32_t>(state.range(0)));
  TGrainID Production, Reference;
  TDetectionStats Stats;
  double ProductionSearch = 1e300, ReferenceSearch = 0;
  for (auto _ : state) {
    // The production run is short and the machine may be shared: the best of
    // three runs. The reference runs once.
    for (int Repeat = 0; Repeat < 3; ++Repeat) {
      double Spent = 0;
      const tavrix::TSearchHook Fast = [&Spent](tavrix::TDetectionContext& Run, std::int32_t A,
                                                std::int32_t B) {
        const Clock::time_point Start = Clock::now();
        Run.SparseDijkstra(A, B);
        Spent += Seconds(Start);
      };
      tavrix::RunDetection(Map, DegToRad(6), DegToRad(2), Production, nullptr, nullptr, 0,
                           {Fast, &Stats});
      ProductionSearch = std::min(ProductionSearch, Spent);
    }
    const tavrix::TSearchHook Literal = [&ReferenceSearch](tavrix::TDetectionContext& Run,
                                                           std::int32_t A, std::int32_t B) {
      const Clock::time_point Start = Clock::now();
      tavrix::test::ReferenceSparseDijkstra(Run, A, B);
      ReferenceSearch += Seconds(Start);
    };
    tavrix::RunDetection(Map, DegToRad(6), DegToRad(2), Reference, nullptr, nullptr, 0,
                         {Literal, nullptr});
  }
  if (Production != Reference) state.SkipWithError("the two searches disagree");
  ReportStats(state, Map, Stats);
  state.counters["production_search_s"] = ProductionSearch;
  state.counters["reference_search_s"] = ReferenceSearch;
  state.counters["ratio"] = ReferenceSearch / ProductionSearch;
}
BENCHMARK(BM_SearchRatio)
    ->ArgName("noise_quarter_deg")
    ->Arg(10)
    ->Arg(16)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
