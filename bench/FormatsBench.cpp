// Reading one 4-megapixel map as ANG, as CTF and as H5OINA (plain and LZF).
//
// The bundled 200 x 200 map data/ti64-200x200.ang is tiled 10 x 10 times into
// 2000 x 2000 pixels (as bench/LoadingBench.cpp does), read, and written back
// as CTF (the map's own writer) and as H5OINA (written here through the HDF5
// C library in Oxford's layout: 1/EBSD/Data with Phase, Euler, Band Contrast
// and Band Slope, chunks of 65536 pixels). Each file is then read with
// TEBSDMap::Read. Prints per format: the file size, the best whole Read, the
// reading part (Read less the neighbour pass, which is the same for every
// format), and the peak memory of a child process that does nothing but
// Read, against the map's own arrays.
//
//   tavrix_bench_formats [repetitions]
//
// With TAVRIX_BENCH_KEEP set, the files stay in their temporary folder (for
// profiling one reader on its own).
#include <dlfcn.h>
#include <hdf5.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "map/EBSDMap.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 200;
constexpr int kTile = 10;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

long long ProcStatus(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(k, 0) == 0) return std::atoll(line.c_str() + k.size()) * 1024LL;
  return -1;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The 200 x 200 ANG tiled into 2000 x 2000: data lines copied as they stand,
// the grid lines of the header changed.
void MakeTiledAng(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  std::string line;
  std::vector<std::string> header, data;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    (data.empty() && !line.empty() && line[0] == '#' ? header : data).push_back(line);
  }
  if (data.size() < static_cast<std::size_t>(kSide * kSide))
    Fail(source + " has fewer than 200 x 200 data lines");
  std::ofstream out(target, std::ios::binary);
  for (const std::string& h : header) {
    if (h.rfind("# NCOLS_ODD:", 0) == 0)
      out << "# NCOLS_ODD: " << kSide * kTile << "\r\n";
    else if (h.rfind("# NCOLS_EVEN:", 0) == 0)
      out << "# NCOLS_EVEN: " << kSide * kTile << "\r\n";
    else if (h.rfind("# NROWS:", 0) == 0)
      out << "# NROWS: " << kSide * kTile << "\r\n";
    else
      out << h << "\r\n";
  }
  for (int Y = 0; Y < kSide * kTile; ++Y)
    for (int X = 0; X < kSide * kTile; ++X)
      out << data[static_cast<std::size_t>((Y % kSide) * kSide + X % kSide)] << "\r\n";
}

// ---- A small H5OINA writer, enough for the reader.

void Check(herr_t r, const char* what) {
  if (r < 0) Fail(std::string("HDF5 failed: ") + what);
}

void WriteScalar(hid_t group, const char* name, hid_t type, const void* value) {
  const hsize_t one = 1;
  const hid_t space = H5Screate_simple(1, &one, nullptr);
  const hid_t d = H5Dcreate2(group, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  Check(H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, value), name);
  H5Dclose(d);
  H5Sclose(space);
}

void WriteString(hid_t group, const char* name, const std::string& text) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  const char* p = text.c_str();
  WriteScalar(group, name, type, &p);
  H5Tclose(type);
}

void WriteArray(hid_t group, const char* name, hid_t fileType, hid_t memType, hsize_t rows,
                hsize_t columns, const void* values, bool lzf) {
  const hsize_t dims[2] = {rows, columns};
  const hid_t space = H5Screate_simple(columns == 1 ? 1 : 2, dims, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  const hsize_t chunk[2] = {std::min<hsize_t>(rows, 65536), columns};
  Check(H5Pset_chunk(dcpl, columns == 1 ? 1 : 2, chunk), "chunk");
  if (lzf) Check(H5Pset_filter(dcpl, 32000, H5Z_FLAG_MANDATORY, 0, nullptr), "LZF filter");
  const hid_t d = H5Dcreate2(group, name, fileType, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  if (d < 0) Fail(std::string("cannot create ") + name);
  Check(H5Dwrite(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values), name);
  H5Dclose(d);
  H5Pclose(dcpl);
  H5Sclose(space);
}

void WriteH5oina(const tavrix::TEBSDMap& map, const std::string& path, bool lzf) {
  const hid_t f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (f < 0) Fail("cannot create " + path);
  WriteString(f, "Format Version", "5.0");
  const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);  // makes the groups on the way
  H5Pset_create_intermediate_group(lcpl, 1);
  const hid_t header = H5Gcreate2(f, "1/EBSD/Header", lcpl, H5P_DEFAULT, H5P_DEFAULT);
  const std::int32_t xCells = map.XCells, yCells = map.YCells;
  const float xStep = static_cast<float>(map.stepX), yStep = static_cast<float>(map.stepY);
  WriteScalar(header, "X Cells", H5T_NATIVE_INT32, &xCells);
  WriteScalar(header, "Y Cells", H5T_NATIVE_INT32, &yCells);
  WriteScalar(header, "X Step", H5T_NATIVE_FLOAT, &xStep);
  WriteScalar(header, "Y Step", H5T_NATIVE_FLOAT, &yStep);
  for (std::size_t k = 0; k < map.ListPhase.size(); ++k) {
    const tavrix::TPhase& p = *map.ListPhase[k];
    const std::string name = "Phases/" + std::to_string(k + 1);
    const hid_t g = H5Gcreate2(header, name.c_str(), lcpl, H5P_DEFAULT, H5P_DEFAULT);
    WriteString(g, "Phase Name", p.Name);
    const float lengths[3] = {p.a, p.b, p.c};
    const float angles[3] = {static_cast<float>(p.alpha * M_PI / 180),
                             static_cast<float>(p.beta * M_PI / 180),
                             static_cast<float>(p.gamma * M_PI / 180)};
    WriteArray(g, "Lattice Dimensions", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, 1, 3, lengths, false);
    WriteArray(g, "Lattice Angles", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, 1, 3, angles, false);
    WriteScalar(g, "Laue Group", H5T_NATIVE_INT32, &p.LaueGroup);
    WriteScalar(g, "Space Group", H5T_NATIVE_INT32, &p.Spacegroup);
    H5Gclose(g);
  }
  H5Gclose(header);

  const std::size_t n = map.PhaseID.size();
  std::vector<std::uint8_t> phase(n), bc(n), bs(n, 0);
  std::vector<float> euler(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    phase[i] = static_cast<std::uint8_t>(map.PhaseID[i]);
    bc[i] = map.BC.empty() ? 0 : map.BC[i];
    tavrix::TEulAng e;
    tavrix::QuatToEuler(map.G[i], e, false);
    for (int j = 0; j < 3; ++j) euler[3 * i + j] = static_cast<float>(e[j]);
  }
  const hid_t data = H5Gcreate2(f, "1/EBSD/Data", lcpl, H5P_DEFAULT, H5P_DEFAULT);
  H5Pclose(lcpl);
  WriteArray(data, "Phase", H5T_STD_U8LE, H5T_NATIVE_UINT8, n, 1, phase.data(), lzf);
  WriteArray(data, "Euler", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, n, 3, euler.data(), lzf);
  WriteArray(data, "Band Contrast", H5T_STD_U8LE, H5T_NATIVE_UINT8, n, 1, bc.data(), lzf);
  WriteArray(data, "Band Slope", H5T_STD_U8LE, H5T_NATIVE_UINT8, n, 1, bs.data(), lzf);
  H5Gclose(data);
  H5Fclose(f);
}

// The child: reads the map once and prints its memory figures.
int ChildRead(const std::string& path) {
  const long long before = ProcStatus("VmRSS");
  tavrix::TEBSDMap map;
  if (!map.Read(path, 0, true, true)) return 2;
  const long long peak = ProcStatus("VmHWM");
  const long long arrays =
      static_cast<long long>(map.PhaseID.size() * sizeof(map.PhaseID[0]) +
                             map.G.size() * sizeof(map.G[0]) + map.MisL.size() * sizeof(double) +
                             map.MisT.size() * sizeof(double) + map.BC.size() + map.BS.size());
  std::printf("%lld %lld %lld\n", before, peak, arrays);
  return 0;
}

// Peak memory of Read in a fresh process, beyond the process itself and the
// map's arrays, in MB; negative when the child failed.
double ChildExtraMB(const char* self, const std::string& path, double& arraysMB) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char arg1[] = "--child-read";
  std::vector<char> arg2(path.begin(), path.end());
  arg2.push_back('\0');
  char* args[] = {const_cast<char*>(self), arg1, arg2.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ) != 0) return -1;
  ::close(fds[1]);
  char buf[256] = {};
  const ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long before = 0, peak = 0, arrays = 0;
  if (got <= 0 || std::sscanf(buf, "%lld %lld %lld", &before, &peak, &arrays) != 3) return -1;
  arraysMB = arrays / 1e6;
  return (peak - before - arrays) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child-read") return ChildRead(argv[2]);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  // Debian's LZF plugin needs the compression library loaded by the program
  // (the readers do this when they open a file; writing comes first here).
  dlopen("liblzf.so.1", RTLD_NOW | RTLD_GLOBAL);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tavrix-formats-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string ang = (dir / "tiled.ang").string();
  MakeTiledAng(std::string(TAVRIX_BENCH_DATA_DIR) + "/ti64-200x200.ang", ang);
  {
    tavrix::TEBSDMap map;
    if (!map.Read(ang, 0, true, true)) Fail("cannot read " + ang);
    if (!map.SaveAs((dir / "tiled.ctf").string(), 0)) Fail("cannot write the CTF");
    WriteH5oina(map, (dir / "tiled.h5oina").string(), false);
    WriteH5oina(map, (dir / "tiled-lzf.h5oina").string(), true);
  }
  std::printf("map: data/ti64-200x200.ang tiled %d x %d into %d x %d pixels, best of %d\n", kTile,
              kTile, kSide * kTile, kSide * kTile, repetitions);
  std::printf("%-16s %9s %10s %12s %8s %14s\n", "format", "file MB", "Read s", "reading s", "MB/s",
              "extra memory");

  const struct {
    const char* label;
    std::string path;
  } files[] = {{"ANG", ang},
               {"CTF", (dir / "tiled.ctf").string()},
               {"H5OINA", (dir / "tiled.h5oina").string()},
               {"H5OINA (LZF)", (dir / "tiled-lzf.h5oina").string()}};
  for (const auto& file : files) {
    double arraysMB = 0;
    const double extraMB = ChildExtraMB(argv[0], file.path, arraysMB);
    double bestRead = 1e30, bestPass = 1e30;
    for (int r = 0; r < repetitions; ++r) {
      tavrix::TEBSDMap map;
      auto t0 = Clock::now();
      if (!map.Read(file.path, 0, true, true)) Fail("cannot read " + file.path);
      bestRead = std::min(bestRead, Seconds(t0));
      t0 = Clock::now();
      map.ComputeNeighbourMis(0);
      bestPass = std::min(bestPass, Seconds(t0));
    }
    const double mb = static_cast<double>(std::filesystem::file_size(file.path)) / 1e6;
    const double reading = bestRead - bestPass;
    std::printf("%-16s %9.1f %10.3f %12.3f %8.0f %9.1f MB (map arrays %.0f MB)\n", file.label, mb,
                bestRead, reading, mb / reading, extraMB, arraysMB);
  }
  if (!std::getenv("TAVRIX_BENCH_KEEP"))
    std::filesystem::remove_all(dir);
  else
    std::printf("kept %s\n", dir.c_str());
  return 0;
}
