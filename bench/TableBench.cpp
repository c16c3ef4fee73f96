// The per-grain table on three real maps tiled in memory to about 4
// megapixels each: ti64-200x200.ang (hexagonal, 6/mmm) 10 x 10 times,
// ti-2phase-380x380.cpr (hexagonal and cubic, 16 % not indexed) 5 x 5 times
// and duplex-steel-117x100.ang (two cubic phases) 17 x 20 times, from the
// shared data folder (ti64 also from the bundled data/; a map in neither
// place is skipped and said so). Grains detected at 10 / 5 degrees.
//
// Prints the least wall and CPU time of the repetitions for: the plain
// table of the test support library (one thread, the yardstick), GrainTable
// on one thread and on every thread, the CSV text the plain way and as
// GrainTableCsv makes it; and whether the two give the same bytes.
//
//   tavrix_bench_table [repetitions]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "pictures/GrainTable.h"
#include "platform/Threads.h"
#include "tests/pictures/ReferenceGrainTable.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace tavrix;
using Clock = std::chrono::steady_clock;
constexpr double Deg = 3.141592653589793 / 180;

TEBSDMap Tiled(const TEBSDMap& Src, std::int32_t TilesX, std::int32_t TilesY) {
  TEBSDMap Map;
  Map.XCells = Src.XCells * TilesX;
  Map.YCells = Src.YCells * TilesY;
  Map.stepX = Src.stepX;
  Map.stepY = Src.stepY;
  Map.square = Src.square;
  Map.SetLengths(false, false);
  for (const auto& p : Src.ListPhase) {
    Map.ListPhase.push_back(std::make_unique<TPhase>());
    Map.ListPhase.back()->assign(*p);
  }
  for (std::int32_t y = 0; y < Map.YCells; ++y)
    for (std::int32_t x = 0; x < Map.XCells; ++x) {
      const std::size_t i = static_cast<std::size_t>(Map.GetIndex(x, y));
      const std::size_t s = static_cast<std::size_t>(Src.GetIndex(x % Src.XCells, y % Src.YCells));
      Map.PhaseID[i] = Src.PhaseID[s];
      Map.G[i] = Src.G[s];
    }
  Map.ComputeNeighbourMis(0);
  return Map;
}

// CPU seconds of this process so far, all threads.
double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TTime {
  double Wall = std::numeric_limits<double>::infinity();
  double Cpu = std::numeric_limits<double>::infinity();
};

TTime Least(int Repetitions, const std::function<void()>& Step) {
  TTime Best;
  for (int r = 0; r < Repetitions; ++r) {
    const Clock::time_point t = Clock::now();
    const double c = CpuSeconds();
    Step();
    Best.Cpu = std::min(Best.Cpu, CpuSeconds() - c);
    Best.Wall = std::min(Best.Wall, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return Best;
}

void Line(const char* Name, const TTime& t, const TTime& Yardstick) {
  std::printf("  %-34s %8.1f %8.1f %8.1f%%\n", Name, t.Wall * 1e3, t.Cpu * 1e3,
              100 * t.Cpu / Yardstick.Cpu);
}

void Run(const char* Name, std::int32_t TilesX, std::int32_t TilesY, int Repetitions) {
  std::string Origin;
  const std::string Source = std::string(Name) == "ti64-200x200.ang"
                                 ? test::SharedOrBundledData(Name, &Origin)
                                 : test::SharedData(Name);
  if (Source.empty()) {
    std::printf("%s: skipped, not in the shared data folder\n\n", Name);
    return;
  }
  TEBSDMap Small;
  if (!Small.Read(Source, 0, false, false)) {
    std::printf("%s: skipped, it did not load\n\n", Name);
    return;
  }
  const TEBSDMap Map = Tiled(Small, TilesX, TilesY);
  TGrainID Grains;
  DetectGrains(Map, 10 * Deg, 5 * Deg, Grains, nullptr, nullptr, TProgress());

  std::vector<TGrainRow> Plain, Rows;
  std::string PlainCsv, Csv;
  const TTime Reference =
      Least(Repetitions, [&] { Plain = test::ReferenceGrainTable(Map, Grains); });
  const TTime One = Least(Repetitions, [&] {
    const TThreadCap Cap(1);
    Rows = GrainTable(Map, Grains);
  });
  const TTime All = Least(Repetitions, [&] { Rows = GrainTable(Map, Grains); });
  const TTime PlainText =
      Least(Repetitions, [&] { PlainCsv = test::ReferenceGrainTableCsv(Map, Plain); });
  const TTime Text = Least(Repetitions, [&] { Csv = GrainTableCsv(Map, Rows); });

  std::printf("%s%s%s, tiled %d x %d into %d x %d pixels: %zu grains\n", Source.c_str(),
              Origin.empty() ? "" : ", from the ", Origin.c_str(), TilesX, TilesY, Map.XCells,
              Map.YCells, Rows.size());
  std::printf("  %-34s %8s %8s %9s\n", "least of the repetitions", "wall ms", "CPU ms",
              "CPU/plain");
  Line("plain table (one thread)", Reference, Reference);
  Line("GrainTable, one thread", One, Reference);
  Line("GrainTable, every thread", All, Reference);
  Line("CSV text, plain", PlainText, PlainText);
  Line("GrainTableCsv", Text, PlainText);
  std::printf("  CSV bytes %s (%zu)\n\n", Csv == PlainCsv ? "the same" : "DIFFERENT", Csv.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int Repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("%d threads\n\n", ThreadCount());
  Run("ti64-200x200.ang", 10, 10, Repetitions);
  Run("ti-2phase-380x380.cpr", 5, 5, Repetitions);
  Run("duplex-steel-117x100.ang", 17, 20, Repetitions);
  return 0;
}
