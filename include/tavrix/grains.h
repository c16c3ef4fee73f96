// Grain detection on a map, and the two statistics files of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavrix/error.h"
#include "tavrix/map.h"

namespace tavrix {

struct DetectOptions {
  ProgressCallback progress;
  // When set to true (from any thread) the detection stops at its next row
  // or open boundary with Cancelled. Must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
};

// The two angles of a run, radians: neighbours of one phase closer than
// angle belong to one grain; when downto is below angle, open boundary
// segments are first completed along edges above downto (the Tavrix method).
struct Thresholds {
  double angle_rad;
  double downto_rad;
};

// Degrees to radians as the desktop converts its edit boxes: x * (pi / 180)
// in extended precision, rounded to a double once.
Thresholds thresholds_from_degrees(double angle_deg, double downto_deg);

// The angles from their texts, in degrees with decimal_separator (an optional
// sign, digits, one separator, an optional exponent). Raises ConvertError,
// quoting the text, for a text that is not a number.
Thresholds thresholds_from_text(const std::string& angle, const std::string& downto,
                                char decimal_separator);

// A pair of 4-neighbouring pixels of one phase in two grains: pixel lies in
// the grain being filled when the pair was met, neighbour in an earlier
// (lower-numbered) grain. Pixel indices x + y * columns. 8 bytes a pair.
struct BoundaryPair {
  std::int32_t pixel;
  std::int32_t neighbour;
};

// The grains of one detection run. Move-only; owns its arrays.
class Grains {
 public:
  Grains(Grains&&) noexcept;
  Grains& operator=(Grains&&) noexcept;
  Grains(const Grains&) = delete;
  Grains& operator=(const Grains&) = delete;
  ~Grains();

  // Grains are numbered 1 .. count() in the order the row-by-row scan meets
  // their first pixel.
  std::int32_t count() const;
  // One entry per pixel: its grain number, 0 for a pixel in no grain (not
  // indexed).
  std::span<const std::int32_t> ids() const;
  // Pixels of each grain: grain g at [g - 1].
  std::span<const std::int64_t> pixel_counts() const;
  // The phase number of each grain: grain g at [g - 1].
  std::span<const std::int32_t> grain_phases() const;
  // The equivalent circle diameter of each grain (grain g at [g - 1]), the
  // values of the grain statistics file: sqrt(pixels * 4 * step_x^2 / pi),
  // in micrometres.
  std::vector<double> equivalent_diameters() const;
  // Every pair of neighbouring pixels of one phase across a grain boundary,
  // each once, in the order of the lines of the boundary statistics file.
  // Pairs of two phases are not kept. Costs 8 bytes a pair (at most 2 pairs a
  // pixel; a few per boundary pixel on real maps).
  std::span<const BoundaryPair> boundaries() const;
  // The angles of the run.
  Thresholds thresholds() const;

  struct Data;

 private:
  friend Grains detect_grains(const Map&, const Thresholds&, const DetectOptions&);
  explicit Grains(std::unique_ptr<Data> data);
  std::unique_ptr<Data> fData;
};

// Divides the map into grains: the threshold fill, after the completion of
// open boundaries when downto is below angle. Raises DetectionError (with
// the grains counted up to the failure in partial()) and Cancelled.
Grains detect_grains(const Map& map, const Thresholds& thresholds,
                     const DetectOptions& options = {});
// The same with the angles in degrees (thresholds_from_degrees).
Grains detect_grains(const Map& map, double angle_deg, double downto_deg,
                     const DetectOptions& options = {});

// The statistics files of a run, next to the map file: base_GrainStat_A_B.txt
// and base_MisStat_A_B.txt, where base is the map's path without its last four
// characters (a dot and the extension) and A and B the angles in degrees to
// six significant digits with decimal_separator.
struct StatisticsFiles {
  std::filesystem::path grain_stat;
  std::filesystem::path mis_stat;
};
StatisticsFiles statistics_file_names(const Map& map, const Thresholds& thresholds,
                                      char decimal_separator = '.');

// Writes both statistics files of grains, a run on map, byte for byte as
// the desktop's Detect and tavrix-cli detect write them (Windows-1252 text,
// TAB separated, CR LF line ends, numbers with decimal_separator), each
// created anew. Raises FileError for a file that cannot be created or
// written; what was written stays.
StatisticsFiles write_statistics(const Map& map, const Grains& grains,
                                 char decimal_separator = '.');

}  // namespace tavrix
