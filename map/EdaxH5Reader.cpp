// EDAX OIM Analysis HDF5 files (.h5, .oh5): the reader behind Load.
//
// One scan group holding EBSD/Header (grid, steps, phases) and EBSD/Data (one
// 1-D dataset per column of an ANG file), pixels row by row, x fastest
// (docs/formats/edax-h5.md). The file is the HDF5 form of an ANG file and is
// read by the ANG reader's rules: the same frame rotation, the same pi/6 for
// hexagonal phases, the same tests for points without an orientation, band
// contrast from the image quality, phases made from their lattice. An ANG
// file and its HDF5 twin therefore give the same map.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "map/Hdf5File.h"
#include "map/LoadProgress.h"
#include "map/MapReaders.h"
#include "map/TslConventions.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"

namespace tavrix::detail {

namespace {

constexpr std::uint64_t kBlock = std::uint64_t{1} << 16;

// Root links of an EDAX file (scans and a few named values); more is not one.
constexpr std::size_t kMaxRootMembers = 4096;

// The scan group: the one root group with EBSD/Data and EBSD/Header.
std::string FindScan(const THdf5File& f) {
  if (f.IsGroup("1/EBSD") && f.IsDataset("Format Version"))
    f.Fail("",
           "expected an EDAX OIM HDF5 file (a scan group with EBSD/Data and EBSD/Header); "
           "this file has the layout of an H5OINA file: give it the extension .h5oina");
  // Files of other makers share the layout but not the data; say whose file
  // it is rather than fail on a missing dataset.
  for (const char* key : {" Manufacturer", "Manufacturer"}) {
    if (!f.IsDataset(key)) continue;
    const THdf5Dataset d = f.Dataset(key, "the maker of the file");
    if (d.Class() != THdf5Class::String) continue;
    const std::string maker = d.ReadString("the maker of the file");
    std::string upper = maker;
    for (char& c : upper) c = UpperAscii(c);
    if (upper.find("EDAX") == std::string::npos && upper.find("TSL") == std::string::npos)
      d.Fail("expected an EDAX OIM HDF5 file, found one made by \"" + maker + "\"");
  }
  std::vector<std::string> scans;
  for (const std::string& m : f.Members("", kMaxRootMembers))
    if (f.IsGroup(m + "/EBSD/Data") && f.IsGroup(m + "/EBSD/Header")) scans.push_back(m);
  if (scans.empty())
    f.Fail("",
           "expected an EDAX OIM HDF5 file: a scan group with EBSD/Data and EBSD/Header, "
           "which this file lacks");
  if (scans.size() > 1) {
    std::string list;
    for (const std::string& s : scans) list += (list.empty() ? "\"" : ", \"") + s + "\"";
    f.Fail("", "expected one scan, found " + std::to_string(scans.size()) + " (" + list +
                   "): export each scan to a file of its own");
  }
  return scans[0];
}

std::vector<std::unique_ptr<TPhase>> ReadPhases(const THdf5File& f, const std::string& header) {
  const std::string group = header + "/Phase";
  if (!f.IsGroup(group)) f.Fail(group, "expected the phases of the map in this group");
  const std::vector<std::string> names = f.Members(group, kMaxFilePhases);
  if (names.empty()) f.Fail(group, "expected at least one phase group (1, 2, ...)");
  std::vector<std::unique_ptr<TPhase>> phases(names.size());
  for (const std::string& n : names) {
    std::size_t k = 0;
    bool number = !n.empty() && n.size() <= 3 && n[0] != '0';
    for (char c : n) number = number && c >= '0' && c <= '9';
    if (number) k = std::stoul(n);
    if (!number || k < 1 || k > names.size() || phases[k - 1])
      f.Fail(group, "expected " + std::to_string(names.size()) + " phase groups named 1 to " +
                        std::to_string(names.size()) + ", found \"" + n + "\"");
    const std::string p = group + "/" + n;
    const std::string name =
        f.Dataset(p + "/MaterialName", "the phase name").ReadString("the phase name");
    float lattice[6];
    static const char* const kKeys[6] = {"a", "b", "c", "alpha", "beta", "gamma"};
    for (int j = 0; j < 6; ++j) {
      const std::string what = std::string("the lattice constant ") + kKeys[j];
      const THdf5Dataset d = f.Dataset(p + "/Lattice Constant " + kKeys[j], what);
      const double v = d.ReadReal(what);
      // A phase keeps its lattice in floats: NaN, an infinity or a number
      // beyond the float range is no lattice.
      if (!(std::fabs(v) <= std::numeric_limits<float>::max()))
        d.Fail("expected " + what + " as a finite number of the float range, found " +
               FormatGeneral(v, 15, 1, '.'));
      lattice[j] = static_cast<float>(v);
    }
    // As in an ANG file, the Laue group follows from the lattice.
    phases[k - 1] = std::make_unique<TPhase>(Cp1252ToUtf8(name), lattice[0], lattice[1], lattice[2],
                                             lattice[3], lattice[4], lattice[5]);
  }
  return phases;
}

}  // namespace

void ReadEdaxH5(TEBSDMap& Map, const TReadOptions& Options) {
  const TProgress& Progress = Options.Progress;
  const bool GetBC = Options.GetBC;
  THdf5File f(Map.filename);
  const std::string scan = FindScan(f);
  const std::string header = scan + "/EBSD/Header";
  const std::string data = scan + "/EBSD/Data";

  // ---- Grid.
  {
    const THdf5Dataset d = f.Dataset(header + "/Grid Type", "the grid type");
    const std::string grid = d.ReadString("the grid type");
    if (grid != "SqrGrid")
      d.Fail("expected the grid type SqrGrid, found \"" + grid +
             "\": hexagonal grids are read from ANG files only");
  }
  const std::int32_t xCells = f.ReadCellCount(header + "/nColumns", "columns (nColumns)");
  const std::int32_t yCells = f.ReadCellCount(header + "/nRows", "rows (nRows)");
  const double xStep = f.ReadStep(header + "/Step X", "column step (Step X)");
  const double yStep = f.ReadStep(header + "/Step Y", "row step (Step Y)");
  const std::int64_t N = std::int64_t{xCells} * yCells;
  if (N + xCells > std::numeric_limits<std::int32_t>::max())
    f.Fail(header, "expected at most 2^31 - 1 pixels, found " + std::to_string(xCells) + " x " +
                       std::to_string(yCells));
  const std::uint64_t n = static_cast<std::uint64_t>(N);

  std::vector<std::unique_ptr<TPhase>> phases = ReadPhases(f, header);
  const std::int32_t P = static_cast<std::int32_t>(phases.size());

  // ---- Data: every column must match the grid before anything is made.
  auto column = [&](const char* name, THdf5Class kind, const char* what) {
    THdf5Dataset d = f.Dataset(data + "/" + name, what);
    d.RequireClass(kind, what);
    d.RequireShape(n, 1, std::string("one value per pixel of the header's grid for ") + what);
    return d;
  };
  const THdf5Dataset phi1 = column("Phi1", THdf5Class::Float, "the Euler angle phi1");
  const THdf5Dataset Phi = column("Phi", THdf5Class::Float, "the Euler angle Phi");
  const THdf5Dataset phi2 = column("Phi2", THdf5Class::Float, "the Euler angle phi2");
  const THdf5Dataset phase = column("Phase", THdf5Class::Integer, "phase numbers");
  const THdf5Dataset iq = column("IQ", THdf5Class::Float, "the image quality");
  const THdf5Dataset ci = column("CI", THdf5Class::Float, "the confidence index");
  phi1.RequireStoredData("the Euler angle phi1");

  Map.XCells = xCells;
  Map.YCells = yCells;
  Map.stepX = xStep;
  Map.stepY = yStep;
  Map.square = true;
  Map.ListPhase = std::move(phases);
  Map.SetLengths(GetBC, false, Options.Progress);

  std::vector<std::int32_t> laue(static_cast<std::size_t>(P) + 1, 0);
  for (std::int32_t k = 1; k <= P; ++k)
    laue[static_cast<std::size_t>(k)] = Map.ListPhase[static_cast<std::size_t>(k) - 1]->LaueGroup;
  const TQuat frame = FrameRotation();

  const std::uint64_t block = std::min(kBlock, n);
  std::vector<double> a1(block), a2(block), a3(block), iqBuf(block), ciBuf(block);
  std::vector<std::int32_t> phaseBuf(block);
  TPixelProgress progress(Progress, N, 50, 0);
  std::int32_t x = 0;  // column of the next pixel: cancel is checked per row
  for (std::uint64_t first = 0; first < n; first += block) {
    const std::uint64_t count = std::min(block, n - first);
    Progress.CheckCancel();
    phi1.ReadRows(first, count, 1, a1.data());
    Phi.ReadRows(first, count, 1, a2.data());
    phi2.ReadRows(first, count, 1, a3.data());
    phase.ReadRows(first, count, 1, phaseBuf.data());
    iq.ReadRows(first, count, 1, iqBuf.data());
    ci.ReadRows(first, count, 1, ciBuf.data());
    for (std::uint64_t j = 0; j < count; ++j) {
      const std::uint64_t i = first + j;
      if (x == 0) Progress.CheckCancel();
      if (++x == xCells) x = 0;
      progress.At(static_cast<std::int64_t>(i));
      Progress.ProcessMessages();
      TEulAng angles = {a1[j], a2[j], a3[j]};
      const bool finite =
          std::isfinite(angles[0]) && std::isfinite(angles[1]) && std::isfinite(angles[2]);
      const double d1 = angles[0] - kFourPi, d2 = angles[1] - kFourPi, d3 = angles[2] - kFourPi;
      std::int32_t p = 0;
      if (finite && !(d1 * d1 < 0.01 && d2 * d2 < 0.01 && d3 * d3 < 0.01)) {
        // The ANG reader's rules: -1, 0 or a phase that exists; a
        // single-phase file takes 0 and 1 as its phase.
        const std::int32_t word = phaseBuf[j];
        if (word != -1 && (word < 0 || word > P))
          phase.Fail("expected the phase number -1, 0 or one of 1 to " + std::to_string(P) +
                     ", found " + std::to_string(word) + " at pixel " + std::to_string(i) +
                     " (column " + std::to_string(i % static_cast<std::uint64_t>(xCells)) +
                     ", row " + std::to_string(i / static_cast<std::uint64_t>(xCells)) + ")");
        if (word == -1 || iqBuf[j] < 0 || ciBuf[j] == -1)
          p = 0;
        else
          p = P == 1 ? 1 : word;
      }
      if (!finite) angles = {0.0, 0.0, 0.0};
      Map.PhaseID[i] = p;
      if (GetBC) Map.BC[i] = BandContrast(iqBuf[j]);
      if (p > 0 && laue[static_cast<std::size_t>(p)] == kHexagonalLaue)
        angles[2] = AddPiOver6(angles[2]);
      TQuat q;
      EulerToQuat(angles, q, false);
      QuatMultiply(frame, q, Map.G[i]);
    }
  }
}

}  // namespace tavrix::detail
