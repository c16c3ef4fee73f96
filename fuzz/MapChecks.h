// What every map that loads and every detection on it promise, checked
// pixel by pixel: shared by the fuzz targets and the regression tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "orientation/Quat.h"
#include "platform/CodePage.h"
#include "platform/TextUtil.h"
#include "tavrix/grains.h"
#include "tavrix/map.h"

namespace tavrix::fuzz {

// "" when the map keeps its promises: UTF-8 phase names, phase numbers of its
// own phases, unit quaternions, misorientations of 0 to pi or -1. Else the
// first broken one.
inline std::string BrokenPromise(const Map& M) {
  for (const PhaseInfo& p : M.phases())
    if (!IsValidUtf8(p.name))
      return "a phase name that is not UTF-8 (phase " + std::to_string(p.number) + ")";
  const auto phases = static_cast<std::int32_t>(M.phases().size());
  const auto ids = M.phase_ids();
  const auto q = M.orientations();
  const auto left = M.mis_left(), up = M.mis_up();
  for (std::int64_t i = 0; i < M.pixel_count(); ++i) {
    const auto k = static_cast<std::size_t>(i);
    const std::string at = " (pixel " + std::to_string(i) + ")";
    if (ids[k] < 0 || ids[k] > phases) return "a phase number the map does not have" + at;
    const double norm = q[k].w * q[k].w + q[k].x * q[k].x + q[k].y * q[k].y + q[k].z * q[k].z;
    if (!(std::fabs(norm - 1) < 1e-9)) return "an orientation that is not a unit quaternion" + at;
    for (const double m : {left[k], up[k]})
      if (!(m == -1 || (m >= 0 && m <= 3.1415927))) return "a misorientation outside 0..pi" + at;
  }
  return {};
}

// "" when the grains of a detection on M keep their promises: every indexed
// pixel in one grain of its phase, no other pixel in any, the tables as long
// as the count and the pixel counts those of the grains.
inline std::string BrokenPromise(const Map& M, const Grains& G) {
  const auto ids = G.ids();
  const auto phases = M.phase_ids();
  const auto counts = G.pixel_counts();
  const auto grainPhases = G.grain_phases();
  if (ids.size() != phases.size() || counts.size() != static_cast<std::size_t>(G.count()) ||
      grainPhases.size() != counts.size())
    return "grain tables of another length than the map or the count";
  std::vector<std::int64_t> seen(counts.size(), 0);
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::string at = " (pixel " + std::to_string(k) + ")";
    if (ids[k] < 0 || ids[k] > G.count()) return "a grain number beyond the count" + at;
    if ((ids[k] == 0) != (phases[k] == 0)) return "an indexed pixel in no grain" + at;
    if (ids[k] == 0) continue;
    const auto g = static_cast<std::size_t>(ids[k] - 1);
    if (grainPhases[g] != phases[k]) return "a pixel in a grain of another phase" + at;
    ++seen[g];
  }
  for (std::size_t g = 0; g < seen.size(); ++g)
    if (seen[g] != counts[g])
      return "a pixel count that is not the grain's " + std::to_string(g + 1);
  return {};
}

// The file a map was saved as, and read back from.
enum class TSavedAs { Project, Ang, Ctf };

// How far apart an orientation Q and its reading back may be. A project
// keeps its records bit for bit. The text formats lose the angles' last
// digits (ANG: five decimals of radians; CTF: five significant digits of
// degrees), and where sin Phi <= 0.001 both writers put phi1 + phi2 into phi2
// and drop the tilt of Phi about its own axis, up to 2e-3 radians. cos Phi =
// 1 - 2 (x^2 + y^2), whatever turn about z the file's frame adds.
inline double SavedTolerance(const TQuat& Q, TSavedAs As) {
  if (As == TSavedAs::Project) return 0;
  const double cosPhi = 1 - 2 * (Q[1] * Q[1] + Q[2] * Q[2]);
  if (1 - cosPhi * cosPhi <= 1e-6) return 2.5e-3;
  return As == TSavedAs::Ang ? 1e-4 : 3e-4;
}

// A phase name as it reads back from a file of kind As: a CTF file holds it in
// Windows-1252, on one tab-separated field, its ends trimmed by the reader.
inline std::string SavedName(const std::string& Name, TSavedAs As) {
  if (As != TSavedAs::Ctf) return Name;
  std::string name = Cp1252ToUtf8(Utf8ToCp1252(Name));
  for (char& c : name)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return std::string(TrimBlanks(name));
}

// "" when After, which is Before saved as As and read again, holds the same
// map: the same grid, phase names (SavedName) and Laue groups, phase of every
// pixel and band contrast, every orientation within SavedTolerance under the
// phase's symmetry (bit for bit for a project), and for a project the same
// band slope. Else what differs. A CTF file has a square grid and steps of 15
// significant digits; a hexagonal map saved as one is not compared.
inline std::string LostInSaving(const Map& Before, const Map& After, TSavedAs As) {
  if (As == TSavedAs::Ctf && Before.hexagonal()) return {};
  auto sameStep = [&](double a, double b) {
    return As == TSavedAs::Ctf ? std::fabs(a - b) <= 1e-14 * std::fabs(a) : a == b;
  };
  if (Before.columns() != After.columns() || Before.rows() != After.rows() ||
      Before.hexagonal() != After.hexagonal() || !sameStep(Before.step_x(), After.step_x()) ||
      !sameStep(Before.step_y(), After.step_y()))
    return "another grid";
  const std::vector<PhaseInfo> phases = Before.phases(), again = After.phases();
  if (phases.size() != again.size()) return "another number of phases";
  for (std::size_t k = 0; k < phases.size(); ++k)
    if (SavedName(phases[k].name, As) != again[k].name ||
        phases[k].laue_group != again[k].laue_group)
      return "another phase " + std::to_string(k + 1);
  const auto ids = Before.phase_ids(), idsAgain = After.phase_ids();
  const auto q = Before.orientations(), qAgain = After.orientations();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::string at = " (pixel " + std::to_string(k) + ")";
    if (ids[k] != idsAgain[k]) return "another phase number" + at;
    const TQuat a = {q[k].w, q[k].x, q[k].y, q[k].z};
    const TQuat b = {qAgain[k].w, qAgain[k].x, qAgain[k].y, qAgain[k].z};
    if (As == TSavedAs::Project) {
      if (a != b) return "another orientation" + at;
    } else if (ids[k] > 0) {
      const std::int32_t laue = phases[static_cast<std::size_t>(ids[k] - 1)].laue_group;
      if (!(MisorientationAngle(a, b, laue) <= SavedTolerance(a, As)))
        return "another orientation" + at;
    }
  }
  const auto bc = Before.band_contrast(), bcAgain = After.band_contrast();
  if (!std::equal(bc.begin(), bc.end(), bcAgain.begin(), bcAgain.end()))
    return "another band contrast";
  if (As == TSavedAs::Project) {
    const auto bs = Before.band_slope(), bsAgain = After.band_slope();
    if (!std::equal(bs.begin(), bs.end(), bsAgain.begin(), bsAgain.end()))
      return "another band slope";
  }
  return {};
}

}  // namespace tavrix::fuzz
