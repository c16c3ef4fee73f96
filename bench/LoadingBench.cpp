// Loading speed and memory on a 4-megapixel ANG map.
//
// The map is made by tiling the real 200 x 200 map ti64-200x200.ang of the
// shared data folder (the bundled copy under data/ when that folder is
// absent) 10 x 10 times into 2000 x 2000 pixels (the data lines are
// copied as they stand, the grid lines of the header changed), written to a
// temporary folder. Prints: MB/s of ANG text read, misorientations per second
// of the neighbour pass, the time of the whole Read, the peak memory of a
// child process that does nothing but Read, against the map's own arrays, and
// the time of writing the map back as ANG.
//
//   tavrix_bench_loading [repetitions]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "map/EBSDMap.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTile = 10;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// CPU seconds of this process so far, all threads, user and system.
double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// VmHWM (peak resident memory) or VmRSS of this process, in bytes.
long long ProcStatus(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::atoll(line.c_str() + k.size()) * 1024LL;
  return -1;
}

// Writes the tiled map; returns its size in bytes.
std::uintmax_t MakeTiledMap(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  std::string line;
  std::vector<std::string> header, data;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    (data.empty() && !line.empty() && line[0] == '#' ? header : data).push_back(line);
  }
  const int side = 200;
  if (data.size() < static_cast<std::size_t>(side * side)) {
    std::fprintf(stderr, "%s has fewer than 200 x 200 data lines\n", source.c_str());
    std::exit(1);
  }
  std::ofstream out(target, std::ios::binary);
  for (const std::string& h : header) {
    if (h.rfind("# NCOLS_ODD:", 0) == 0)
      out << "# NCOLS_ODD: " << side * kTile << "\r\n";
    else if (h.rfind("# NCOLS_EVEN:", 0) == 0)
      out << "# NCOLS_EVEN: " << side * kTile << "\r\n";
    else if (h.rfind("# NROWS:", 0) == 0)
      out << "# NROWS: " << side * kTile << "\r\n";
    else
      out << h << "\r\n";
  }
  for (int Y = 0; Y < side * kTile; ++Y)
    for (int X = 0; X < side * kTile; ++X)
      out << data[static_cast<std::size_t>((Y % side) * side + X % side)] << "\r\n";
  out.close();
  return std::filesystem::file_size(target);
}

// The child: reads the map once and prints its memory figures.
int ChildRead(const std::string& path) {
  const long long before = ProcStatus("VmRSS");
  tavrix::TEBSDMap map;
  if (!map.Read(path, 0, true, false)) return 2;
  const long long peak = ProcStatus("VmHWM");
  const long long arrays =
      static_cast<long long>(map.PhaseID.size() * sizeof(map.PhaseID[0]) +
                             map.G.size() * sizeof(map.G[0]) + map.MisL.size() * sizeof(double) +
                             map.MisT.size() * sizeof(double) + map.BC.size() + map.BS.size());
  std::printf("%lld %lld %lld\n", before, peak, arrays);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child-read") return ChildRead(argv[2]);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::string origin;
  const std::string source = tavrix::test::SharedOrBundledData("ti64-200x200.ang", &origin);
  if (source.empty()) {
    std::printf("skipped: ti64-200x200.ang is in neither the shared nor the bundled data\n");
    return 0;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrix-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "ti64-tiled-2000x2000.ang").string();
  const double mb = static_cast<double>(MakeTiledMap(source, path)) / 1e6;
  std::printf("map: %s, from the %s, tiled %d x %d into 2000 x 2000 pixels (%s, %.1f MB)\n",
              source.c_str(), origin.c_str(), kTile, kTile, path.c_str(), mb);

  // Memory first, in a fresh process, before this one holds a map.
  {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char arg1[] = "--child-read";
    std::vector<char> arg2(path.begin(), path.end());
    arg2.push_back('\0');
    char* args[] = {argv[0], arg1, arg2.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ) != 0) return 1;
    ::close(fds[1]);
    char buf[256] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    long long before = 0, peak = 0, arrays = 0;
    if (n > 0 && std::sscanf(buf, "%lld %lld %lld", &before, &peak, &arrays) == 3) {
      std::printf(
          "peak memory of Read: %.1f MB (process before: %.1f MB, map arrays: %.1f MB, "
          "rest: %.1f MB)\n",
          peak / 1e6, before / 1e6, arrays / 1e6, (peak - before - arrays) / 1e6);
    } else {
      std::printf("peak memory: the child process failed (status %d)\n", status);
    }
  }

  double bestRead = 1e30, bestPass = 1e30, cpuRead = 0, cpuPass = 0;
  long long pairs = 0;
  for (int r = 0; r < repetitions; ++r) {
    tavrix::TEBSDMap map;
    double c0 = CpuSeconds();
    auto t0 = Clock::now();
    if (!map.Read(path, 0, true, false)) {
      std::printf("Read failed\n");
      return 1;
    }
    const double read = Seconds(t0);
    if (read < bestRead) bestRead = read, cpuRead = CpuSeconds() - c0;
    c0 = CpuSeconds();
    t0 = Clock::now();
    map.ComputeNeighbourMis(0);
    const double pass = Seconds(t0);
    if (pass < bestPass) bestPass = pass, cpuPass = CpuSeconds() - c0;
    if (r == repetitions - 1) {
      t0 = Clock::now();
      map.SaveAs((dir / "written.ang").string(), 0);
      const double write = Seconds(t0);
      std::printf(
          "ANG writer (the same map back through its template): %.3f s, %.0f MB/s\n", write,
          static_cast<double>(std::filesystem::file_size(dir / "written.ang")) / 1e6 / write);
    }
    pairs = std::count_if(map.MisL.begin(), map.MisL.end(), [](double v) { return v >= 0; }) +
            std::count_if(map.MisT.begin(), map.MisT.end(), [](double v) { return v >= 0; });
  }
  const double reading = bestRead - bestPass;
  // Other work on the machine shows as wall time above CPU time.
  std::printf("whole Read (best of %d): %.3f s (CPU %.3f s, both threads)\n", repetitions, bestRead,
              cpuRead);
  std::printf("ANG text read: %.3f s, %.0f MB/s\n", reading, mb / reading);
  std::printf("neighbour pass: %.3f s (CPU %.3f s), %lld misorientations, %.1f million/s\n",
              bestPass, cpuPass, pairs, pairs / bestPass / 1e6);
  std::filesystem::remove_all(dir);
  return 0;
}
