// What every map that loads and every detection on it promise, checked
// pixel by pixel: shared by the fuzz targets and the regression tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrix/grains.h"
#include "tavrix/map.h"

namespace tavrix::fuzz {

// "" when the map keeps its promises: phase numbers of its own phases, unit
// quaternions, misorientations of 0 to pi or -1. Else the first broken one.
inline std::string BrokenPromise(const Map& M) {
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

}  // namespace tavrix::fuzz
