// Speed of Channel 5 projects: the per-pixel library reads the project reader
// makes (six per pixel), reading a whole map, and saving it as a project and
// as a CTF file. The map is the bundled 25 x 25 DefDAP project tiled to
// 1000 x 1000 pixels (25 MB of records) in a temporary folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "map/Channel5Lib.h"
#include "map/EBSDMap.h"

namespace {

constexpr int kSide = 1000;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the tiled project once; returns its .cpr path.
const std::string& TiledProject() {
  static const std::string path = [] {
    const std::string data = TAVRIX_BENCH_DATA_DIR;
    const std::string cpr = ReadAll(data + "/defdap-25x25.cpr");
    const std::string crc = ReadAll(data + "/defdap-25x25.crc");
    if (cpr.empty() || crc.size() != 25u * 25u * 25u) {
      std::fprintf(stderr, "cannot read the bundled defdap-25x25 project from %s\n", data.c_str());
      std::exit(1);
    }
    const auto dir = std::filesystem::temp_directory_path() / "tavrix-project-bench";
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / "tavrix-project-bench",
                                  ec);
    });
    std::string text = cpr;
    for (const char* key : {"xCells=25", "yCells=25"}) {
      const std::size_t at = text.find(key);
      text.replace(at, std::string(key).size(), std::string(key, 7) + std::to_string(kSide));
    }
    std::ofstream(dir / "tiled.cpr", std::ios::binary) << text;
    std::ofstream out(dir / "tiled.crc", std::ios::binary);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) out.write(crc.data() + ((x % 25) + (y % 25) * 25) * 25, 25);
    return (dir / "tiled.cpr").string();
  }();
  return path;
}

double PeakRssMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void BM_MeasGetPerPixel(benchmark::State& state) {
  const std::int32_t id = tavrix::PrjOpen(TiledProject(), 0);
  const std::int32_t n = kSide * kSide;
  for (auto _ : state) {
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      sum += tavrix::MeasGetPhaseID(id, i) + tavrix::MeasGetEuler1(id, i) +
             tavrix::MeasGetEuler2(id, i) + tavrix::MeasGetEuler3(id, i) +
             tavrix::MeasGetBandContrast(id, i) + tavrix::MeasGetBandSlope(id, i);
    }
    benchmark::DoNotOptimize(sum);
  }
  tavrix::PrjClose(id);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel("items = pixels, six library reads each");
}
BENCHMARK(BM_MeasGetPerPixel)->Unit(benchmark::kMillisecond);

void BM_ReadProject(benchmark::State& state) {
  for (auto _ : state) {
    tavrix::TEBSDMap map;
    if (!map.Read(TiledProject(), 0, true, true)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(map.G.data());
    // A map keeps its project open for its whole life and never closes it;
    // the benchmark does, so that each round starts from the same state.
    tavrix::PrjClose(map.PrjID);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  state.counters["peak_rss_MB"] = PeakRssMB();
  state.SetLabel("1000 x 1000 tiled from defdap-25x25, neighbour pass included");
}
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond);

void BM_SaveAs(benchmark::State& state, const char* target) {
  tavrix::TEBSDMap map;
  if (!map.Read(TiledProject(), 0, true, true)) state.SkipWithError("read failed");
  const auto out = std::filesystem::path(TiledProject()).parent_path() / target;
  for (auto _ : state)
    if (!map.SaveAs(out.string(), 0)) state.SkipWithError("save failed");
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  auto data = out;
  if (data.extension() == ".cpr") data.replace_extension(".crc");
  state.counters["file_MB"] = std::filesystem::file_size(data) / 1e6;
}
BENCHMARK_CAPTURE(BM_SaveAs, Project, "saved.cpr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveAs, Ctf, "saved.ctf")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
