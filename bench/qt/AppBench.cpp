// What the desktop app's event processing costs: loading and detecting a
// large map through the real windows on the Qt platform (throttled pump,
// posted progress, repaints) against the same work on the console platform
// that tavrix-cli uses, and the price of one pump call in a pixel loop.
//
// The map is the bundled 200 x 200 ANG file tiled 10 x 10 into 2000 x 2000
// (4 megapixels), written once into the build folder; TAVRIX_BENCH_MAP names
// another map instead. Runs on the offscreen platform unless QT_QPA_PLATFORM
// says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/GrainShell.h"
#include "app/qt/MainWindow.h"
#include "app/qt/QtPlatform.h"
#include "app/qt/SplashScreen.h"
#include "platform/ConsolePlatform.h"

namespace {

using namespace tavrix;

constexpr const char* kAngle = "10";
constexpr const char* kDownto = "5";

// The bundled map tiled Tiles x Tiles times; the position columns are not
// read by the loader, so the copied lines serve as they are.
std::string TiledMap(int Tiles) {
  const std::filesystem::path out = std::filesystem::path(TAVRIX_BENCH_DATA_DIR) /
                                    ("ti64-tiled-" + std::to_string(200 * Tiles) + ".ang");
  if (std::filesystem::exists(out)) return out.string();
  std::ifstream in(TAVRIX_BENCH_SOURCE_MAP, std::ios::binary);
  std::vector<std::string> header, rows;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') {
      if (line.rfind("# NCOLS_ODD:", 0) == 0 || line.rfind("# NCOLS_EVEN:", 0) == 0 ||
          line.rfind("# NROWS:", 0) == 0)
        line = line.substr(0, line.find(':') + 1) + " " + std::to_string(200 * Tiles);
      header.push_back(line);
    } else if (!line.empty()) {
      rows.push_back(line);
    }
  }
  if (rows.size() != 200 * 200) throw std::runtime_error("the bundled map is not 200 x 200");
  std::filesystem::create_directories(out.parent_path());
  const std::filesystem::path temp = out.string() + ".part";
  {
    std::ofstream o(temp, std::ios::binary);
    for (const std::string& h : header) o << h << "\r\n";
    for (int y = 0; y < 200 * Tiles; ++y)
      for (int x = 0; x < 200 * Tiles; ++x) o << rows[(y % 200) * 200 + x % 200] << "\r\n";
  }
  std::filesystem::rename(temp, out);
  return out.string();
}

const std::string& BenchMap() {
  static const std::string path = [] {
    const char* env = std::getenv("TAVRIX_BENCH_MAP");
    return env && *env ? std::string(env) : TiledMap(10);
  }();
  return path;
}

class TNullView : public TShellView {
 public:
  void SetStatus(const std::string&) override {}
  void SetProgress(int) override {}
  bool BandContrastTicked() const override { return true; }
  void ShowPicture(const TPicture&) override {}
};

// The app's platform with the two things a benchmark must not do: wait for
// a click on a message box, and start a text viewer.
class TBenchDesktop : public TQtPlatform {
 public:
  void ShowMessage(const std::string& Text) override { std::fprintf(stderr, "%s\n", Text.c_str()); }
  bool OpenDocument(const std::string&) override { return true; }
};

// Loading (state.range(0) == 0) or detection (1) alone is timed; the other
// step runs with the clock stopped.
void BM_Console(benchmark::State& state) {
  ConsolePlatform console;
  ScopedPlatform scope(console);
  const bool detect = state.range(0) == 1;
  for (auto _ : state) {
    if (detect) state.PauseTiming();
    TGrainShell shell;
    TNullView view;
    if (!shell.Load(BenchMap(), 1)) state.SkipWithError("the map did not load");
    if (detect) state.ResumeTiming();
    if (!detect) state.PauseTiming();
    benchmark::DoNotOptimize(shell.DetectionRun(kAngle, kDownto, '.', 1, view));
    if (!detect) state.ResumeTiming();
  }
  state.SetLabel(detect ? "detection" : "loading");
}

void BM_QtWindows(benchmark::State& state) {
  TBenchDesktop desktop;
  ScopedPlatform scope(desktop);
  const bool detect = state.range(0) == 1;
  // Event processing inside the timed step only.
  std::uint64_t rounds = 0;
  std::chrono::steady_clock::duration eventTime{};
  const auto timed = [&](auto&& Step) {
    const std::uint64_t r0 = desktop.EventRounds();
    const auto t0 = desktop.EventTime();
    state.ResumeTiming();
    Step();
    state.PauseTiming();
    rounds += desktop.EventRounds() - r0;
    eventTime += desktop.EventTime() - t0;
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto splash = std::make_unique<TSplash_screen>();
    const TWindowHandle splashHandle = desktop.Register(splash.get());
    splash->show();
    TForm1 form(desktop);
    form.Edit1->setText(QString::fromLatin1(kAngle));
    form.Edit2->setText(QString::fromLatin1(kDownto));
    const auto load = [&] {
      if (!form.FormCreate(BenchMap(), splashHandle)) state.SkipWithError("the map did not load");
    };
    if (detect)
      load();
    else
      timed(load);
    splash.reset();
    form.show();
    QCoreApplication::processEvents();
    if (detect) timed([&] { form.Button1Click(); });
    form.close();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["event_rounds"] = static_cast<double>(rounds) / n;
  state.counters["event_ms"] = std::chrono::duration<double, std::milli>(eventTime).count() / n;
  state.SetLabel(detect ? "detection" : "loading");
}

// The least of the repetitions: the machine's other work only ever adds.
double Least(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Run with --benchmark_enable_random_interleaving=true so that console and
// app repetitions alternate and see the same machine load.
BENCHMARK(BM_Console)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Least);
BENCHMARK(BM_QtWindows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Least);

// One pump call as the pixel loops make it.
void BM_ProcessMessages(benchmark::State& state) {
  TBenchDesktop desktop;
  ConsolePlatform console;
  ScopedPlatform scope(state.range(0) ? static_cast<Platform&>(desktop) : console);
  for (auto _ : state) ProcessMessages();
  state.SetLabel(state.range(0) ? "Qt, throttled" : "console");
}
BENCHMARK(BM_ProcessMessages)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
