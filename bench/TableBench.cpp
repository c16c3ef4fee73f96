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

#include "bench/BenchTime.h"
#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "pictures/GrainTable.h"
#include "platform/Threads.h"
#include "tests/pictures/ReferenceGrainTable.h"
#include "tests/support/SyntheticMap.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace tavrix;
using bench::Least;
using bench::TTime;
using Clock = std::chrono::steady_clock;
constexpr double Deg = 3.141592653589793 / 180;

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
  const TEBSDMap Map = test::TiledMap(Small, TilesX, TilesY);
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
