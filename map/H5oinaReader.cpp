// Oxford H5OINA files (.h5oina): the reader behind Load.
//
// The EBSD map of slice 1: 1/EBSD/Header (grid, steps, phases) and
// 1/EBSD/Data (Phase, Euler in radians, Band Contrast, Band Slope), pixels
// row by row, x fastest (docs/formats/h5oina.md). The angles are in the
// Oxford frame, the frame of Channel 5 projects and CTF files: they become
// orientations exactly as a project's angles do.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "map/Hdf5File.h"
#include "map/LoadProgress.h"
#include "map/MapReaders.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"

namespace tavrix::detail {

namespace {

const std::string kHeader = "1/EBSD/Header";
const std::string kData = "1/EBSD/Data";
const std::string kPhases = kHeader + "/Phases";

// Pixels read per block: the buffers stay small whatever the map's size.
constexpr std::uint64_t kBlock = std::uint64_t{1} << 16;

constexpr long double kRadToDeg = 57.295779513082320876798154814105170L;

// The phase group names 1..P, in number order; anything else is an error.
std::vector<std::string> PhaseGroups(const THdf5File& f) {
  if (!f.IsGroup(kPhases)) f.Fail(kPhases, "expected the phases of the map in this group");
  std::vector<std::string> names = f.Members(kPhases, kMaxFilePhases);
  std::vector<std::string> ordered(names.size());
  for (const std::string& n : names) {
    std::size_t k = 0;
    bool number = !n.empty() && n.size() <= 3 && n[0] != '0';
    for (char c : n) number = number && c >= '0' && c <= '9';
    if (number) k = std::stoul(n);
    if (!number || k < 1 || k > names.size() || !ordered[k - 1].empty())
      f.Fail(kPhases, "expected " + std::to_string(names.size()) + " phase groups named 1 to " +
                          std::to_string(names.size()) + ", found \"" + n + "\"");
    ordered[k - 1] = n;
  }
  return ordered;
}

// A lattice value as a phase keeps it, a float: NaN, an infinity or a number
// beyond the float range is no lattice (and would make one no file can hold).
float LatticeFloat(const THdf5Dataset& Set, long double Value) {
  if (!(std::fabs(Value) <= std::numeric_limits<float>::max()))
    Set.Fail("expected finite numbers of the float range, found " +
             FormatGeneral(Value, 15, 1, '.'));
  return static_cast<float>(Value);
}

std::unique_ptr<TPhase> ReadPhase(const THdf5File& f, const std::string& group,
                                  const TLaueGroupSource& Laue) {
  const std::string name =
      f.Dataset(group + "/Phase Name", "the phase name").ReadString("the phase name");
  const THdf5Dataset lengthSet = f.Dataset(group + "/Lattice Dimensions", "the lattice lengths");
  const THdf5Dataset angleSet = f.Dataset(group + "/Lattice Angles", "the lattice angles");
  const std::vector<double> lengths = lengthSet.ReadReals(3, "the lattice lengths a, b, c");
  const std::vector<double> angles = angleSet.ReadReals(3, "the lattice angles alpha, beta, gamma");
  float lattice[6];
  for (int k = 0; k < 3; ++k) {
    lattice[k] = LatticeFloat(lengthSet, lengths[static_cast<std::size_t>(k)]);
    // Radians in the file, degrees in the map, to a thousandth of a degree:
    // 90 and 120 come out exact from their float radians.
    const long double deg =
        static_cast<long double>(angles[static_cast<std::size_t>(k)]) * kRadToDeg;
    lattice[3 + k] = LatticeFloat(angleSet, std::round(deg * 1000) / 1000);
  }
  // Without a Laue group the space group decides, as for a project's phase.
  std::optional<std::int32_t> laue;
  std::int32_t space = 0;
  auto smallInt = [&](const std::string& path, const char* what) {
    const THdf5Dataset d = f.Dataset(path, what);
    const std::int64_t v = d.ReadInt(what);
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      d.Fail(std::string("expected ") + what + " in the 32-bit range");
    return static_cast<std::int32_t>(v);
  };
  if (f.IsDataset(group + "/Laue Group")) laue = smallInt(group + "/Laue Group", "the Laue group");
  if (f.IsDataset(group + "/Space Group"))
    space = smallInt(group + "/Space Group", "the space group");
  // Names are UTF-8 in H5OINA files; bytes that are not are taken as
  // Windows-1252, as in the other Oxford files, so that the map's names are
  // UTF-8 whatever the file holds.
  return MakeOxfordPhase(IsValidUtf8(name) ? name : Cp1252ToUtf8(name), lattice, laue, space, Laue);
}

// A band contrast or slope value held to a byte.
std::uint8_t ByteValue(std::int32_t v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

void ReadH5oina(TEBSDMap& Map, const TReadOptions& Options) {
  const TProgress& Progress = Options.Progress;
  const bool GetBC = Options.GetBC, GetBS = Options.GetBS;
  THdf5File f(Map.filename);
  if (!f.IsGroup(kHeader) || !f.IsGroup(kData))
    f.Fail("1/EBSD", "expected the EBSD map of slice 1 (groups " + kHeader + " and " + kData +
                         "), which this file lacks");

  // ---- Grid.
  const std::int32_t xCells = f.ReadCellCount(kHeader + "/X Cells", "columns (X Cells)");
  const std::int32_t yCells = f.ReadCellCount(kHeader + "/Y Cells", "rows (Y Cells)");
  const double xStep = f.ReadStep(kHeader + "/X Step", "column step (X Step)");
  const double yStep = f.ReadStep(kHeader + "/Y Step", "row step (Y Step)");
  const std::int64_t N = std::int64_t{xCells} * yCells;
  if (N + xCells > std::numeric_limits<std::int32_t>::max())
    f.Dataset(kHeader + "/Y Cells", "")
        .Fail("expected at most 2^31 - 1 pixels, found " + std::to_string(xCells) + " x " +
              std::to_string(yCells));
  const std::uint64_t n = static_cast<std::uint64_t>(N);

  // ---- Phases.
  std::vector<std::unique_ptr<TPhase>> phases;
  for (const std::string& g : PhaseGroups(f))
    phases.push_back(ReadPhase(f, kPhases + "/" + g, Options.Laue));
  const std::int32_t P = static_cast<std::int32_t>(phases.size());

  // ---- Data: every dataset must match the grid before anything is made.
  const THdf5Dataset phase = f.Dataset(kData + "/Phase", "the phase of each pixel");
  phase.RequireClass(THdf5Class::Integer, "phase numbers");
  phase.RequireShape(n, 1, "one phase number per pixel of the header's grid");
  const THdf5Dataset euler = f.Dataset(kData + "/Euler", "the Euler angles of each pixel");
  euler.RequireClass(THdf5Class::Float, "Euler angles");
  euler.RequireShape(n, 3, "three Euler angles per pixel of the header's grid");
  euler.RequireStoredData("the Euler angles");
  auto quality = [&](bool wanted, const char* name) -> std::optional<THdf5Dataset> {
    if (!wanted || !f.IsDataset(kData + "/" + name)) return std::nullopt;
    THdf5Dataset d = f.Dataset(kData + "/" + name, name);
    d.RequireClass(THdf5Class::Integer, std::string(name) + " values");
    d.RequireShape(n, 1, std::string("one ") + name + " value per pixel of the header's grid");
    return d;
  };
  const std::optional<THdf5Dataset> bc = quality(GetBC, "Band Contrast");
  const std::optional<THdf5Dataset> bs = quality(GetBS, "Band Slope");

  Map.XCells = xCells;
  Map.YCells = yCells;
  Map.stepX = xStep;
  Map.stepY = yStep;
  Map.square = true;
  Map.ListPhase = std::move(phases);
  Map.SetLengths(GetBC, GetBS, Options.Progress);

  const std::uint64_t block = std::min(kBlock, n);
  std::vector<std::int32_t> phaseBuf(block), bcBuf(bc ? block : 0), bsBuf(bs ? block : 0);
  std::vector<double> eulerBuf(block * 3);
  TPixelProgress progress(Progress, N, 50, 0);
  std::int32_t x = 0;  // column of the next pixel: cancel is checked per row
  for (std::uint64_t first = 0; first < n; first += block) {
    const std::uint64_t count = std::min(block, n - first);
    Progress.CheckCancel();
    phase.ReadRows(first, count, 1, phaseBuf.data());
    euler.ReadRows(first, count, 3, eulerBuf.data());
    if (bc) bc->ReadRows(first, count, 1, bcBuf.data());
    if (bs) bs->ReadRows(first, count, 1, bsBuf.data());
    for (std::uint64_t j = 0; j < count; ++j) {
      const std::uint64_t i = first + j;
      if (x == 0) Progress.CheckCancel();
      if (++x == xCells) x = 0;
      progress.At(static_cast<std::int64_t>(i));
      Progress.ProcessMessages();
      std::int32_t p = phaseBuf[j];
      if (p < 0 || p > P)
        phase.Fail("expected phase numbers 0 to " + std::to_string(P) + ", found " +
                   std::to_string(p) + " at pixel " + std::to_string(i) + " (column " +
                   std::to_string(i % static_cast<std::uint64_t>(xCells)) + ", row " +
                   std::to_string(i / static_cast<std::uint64_t>(xCells)) + ")");
      const double* e = &eulerBuf[3 * j];
      // Pixels outside the measured area hold NaN: not indexed.
      if (!std::isfinite(e[0]) || !std::isfinite(e[1]) || !std::isfinite(e[2])) p = 0;
      Map.PhaseID[i] = p;
      const TEulAng E = p == 0 ? TEulAng{0.0, 0.0, 0.0} : TEulAng{e[0], e[1], e[2]};
      EulerToQuat(E, Map.G[i], false);
      if (bc) Map.BC[i] = ByteValue(bcBuf[j]);
      if (bs) Map.BS[i] = ByteValue(bsBuf[j]);
    }
  }
}

}  // namespace tavrix::detail
