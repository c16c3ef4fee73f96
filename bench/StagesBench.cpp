// Where the time of one `tavrix-cli detect` goes: the stages of the library
// timed one by one on any map, in this process.
//
//   tavrix_bench_stages MAP [ANGLE [DOWNTO]]
//
// Prints, for reading (read_map, the neighbour pass included), detecting
// (detect_grains) and writing the two statistics files (write_statistics):
// wall seconds, CPU seconds of all threads, and the resident memory after
// the stage and at its peak (VmHWM, which covers the whole process so far),
// in MiB, and the peak in bytes per pixel beyond what the process held
// before reading.
// Make large maps with bench/tile_ang.py; the statistics files are written
// next to MAP.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "tavrix/tavrix.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MiB.
double StatusMB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::atof(line.c_str() + k.size()) / 1024.0;
  return -1;
}

double gStartMiB = 0;  // resident before reading
double gPixels = 0;

class TStage {
 public:
  explicit TStage(const char* Name) : fName(Name), fWall(Clock::now()), fCpu(CpuSeconds()) {}
  ~TStage() {
    const double wall = std::chrono::duration<double>(Clock::now() - fWall).count();
    const double peak = StatusMB("VmHWM");
    std::printf("%-8s %8.3f s wall %8.3f s CPU   now %8.1f MiB   peak %8.1f MiB", fName, wall,
                CpuSeconds() - fCpu, StatusMB("VmRSS"), peak);
    if (gPixels > 0) std::printf(" = %5.1f B/pixel", (peak - gStartMiB) * 1048576.0 / gPixels);
    std::printf("\n");
  }

 private:
  const char* fName;
  Clock::time_point fWall;
  double fCpu;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MAP [ANGLE [DOWNTO]]\n", argv[0]);
    return 2;
  }
  const double angle = argc > 2 ? std::atof(argv[2]) : 10.0;
  const double downto = argc > 3 ? std::atof(argv[3]) : angle;
  try {
    gStartMiB = StatusMB("VmRSS");
    std::printf("before reading: %.1f MiB\n", gStartMiB);
    std::optional<tavrix::Map> map;
    {
      TStage s("read");
      map.emplace(tavrix::read_map(argv[1]));
      gPixels = static_cast<double>(map->columns()) * map->rows();
    }
    std::printf("%.0f pixels\n", gPixels);
    std::optional<tavrix::Grains> grains;
    {
      TStage s("detect");
      grains.emplace(tavrix::detect_grains(*map, angle, downto));
    }
    std::printf("%d grains, %zu boundary pairs\n", grains->count(), grains->boundaries().size());
    {
      TStage s("write");
      tavrix::write_statistics(*map, *grains);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
