// The per-grain table: size, position, mean orientation and spread of every
// grain of a detection, and its CSV file (docs/grain-table.md).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "map/EBSDMap.h"
#include "orientation/Quat.h"

namespace tavrix {

struct TGrainRow {
  std::int32_t Grain = 0;   // grain number
  std::int32_t Phase = 0;   // phase number of the grain's first pixel
  std::int64_t Pixels = 0;  // pixels of the grain
  double Area = 0;          // Pixels * stepX * stepY, square micrometres
  long double Ecd = 0;      // EquivalentDiameter(Pixels, DiameterFactor(stepX))
  double CentroidX = 0;     // mean pixel position, micrometres
  double CentroidY = 0;
  TQuat Mean{1, 0, 0, 0};       // mean orientation, a unit quaternion
  double Gos = 0;               // mean misorientation to Mean, radians
  std::int32_t Neighbours = 0;  // distinct grains sharing a pixel edge
  bool OnEdge = false;          // a pixel in the first or last row or column
};

// K = 4 * stepX^2 / pi of a run, in extended precision and then stored as a
// double, as the grain statistics file computes it once per run.
long double DiameterFactor(double stepX);

// The equivalent circle diameter of a grain of Pixels pixels: sqrt(Pixels *
// K) in extended precision, in the unit of stepX. The grain statistics file
// and the table give this very value.
long double EquivalentDiameter(std::int64_t Pixels, long double K);

// One row per grain number 1 .. the largest of GrainID that has pixels, in
// that order, from the map and the grain numbers of a detection (one per
// pixel, 0 for none). A counting pass, then three passes over the pixels
// (the mean is refined once) shared out between ThreadCount() threads by
// ranges of grain numbers, each grain's sums made in pixel order: the same
// bits on any number of threads. Allocates per grain and per pair of
// touching grains, not per pixel. Raises Error when GrainID is not one
// entry per pixel, holds a negative number or one above the pixel count,
// or when the map's arrays are short.
std::vector<TGrainRow> GrainTable(const TEBSDMap& Map, std::span<const std::int32_t> GrainID);

// The CSV text of the table: a header line, then one line per row, fields
// separated by ',', '.' as decimal separator, CR LF after every line, UTF-8
// (phase names as the map holds them, quoted when they need it).
std::string GrainTableCsv(const TEBSDMap& Map, const std::vector<TGrainRow>& Rows);

// Writes GrainTableCsv to Path through a temporary file beside it, renamed
// over it at the end. Raises FileError naming Path.
void WriteGrainTableCsv(const std::string& Path, const TEBSDMap& Map,
                        const std::vector<TGrainRow>& Rows);

}  // namespace tavrix
