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
  // Keep which pixel edges the run took as grain boundaries, and why, in
  // Grains::boundary_edges() (one byte a pixel). Off, the run keeps nothing
  // for them and costs nothing more.
  bool boundary_edges = false;
};

// The two angles of a run, radians: neighbours of one phase closer than
// angle belong to one grain; when downto is below angle, open boundary
// segments are first completed along edges above downto (the Tavrix method).
struct Thresholds {
  double angle_rad;
  double downto_rad;
};

// Degrees to radians: x * (pi / 180) in extended precision, rounded to a
// double once. A degree value that is itself a rounded double (0.3) may end
// one unit in the last place away from the reading of its text; keep the
// text and use thresholds_from_text to get the desktop's thresholds.
Thresholds thresholds_from_degrees(double angle_deg, double downto_deg);

// The angles from their texts, in degrees with decimal_separator (an optional
// sign, digits, one separator, an optional exponent), as the desktop reads
// its edit boxes: each text straight to extended precision, times pi / 180
// there, rounded to a double once. Raises ConvertError, quoting the text, for
// a text that is not a number.
Thresholds thresholds_from_text(const std::string& angle, const std::string& downto,
                                char decimal_separator);

// A pair of 4-neighbouring pixels of one phase in two grains: pixel lies in
// the grain being filled when the pair was met, neighbour in an earlier
// (lower-numbered) grain. Pixel indices x + y * columns. 8 bytes a pair.
struct BoundaryPair {
  std::int32_t pixel;
  std::int32_t neighbour;
};

// The bits of a byte of Grains::boundary_edges(): whether the edge between a
// pixel and its left neighbour, and that between it and its upper
// neighbour, is a grain boundary, and of which kind. At most one kind per
// edge; edges on the map's border and edges between two pixels that are not
// indexed are no boundary.
struct BoundaryEdge {
  // A threshold boundary: the two pixels are of different phases (one not
  // indexed included), or their misorientation is not below the run's angle.
  // Such an edge may also lie inside one grain, where an open boundary ends.
  static constexpr std::uint8_t left_threshold = 0x01;
  static constexpr std::uint8_t top_threshold = 0x04;
  // A completion edge: below the angle, between two pixels of one phase, and
  // drawn by the completion of open boundaries (only when downto is below
  // angle).
  static constexpr std::uint8_t left_completion = 0x02;
  static constexpr std::uint8_t top_completion = 0x08;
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
  // One byte per pixel of BoundaryEdge bits when the run was asked for them
  // (DetectOptions::boundary_edges), else empty. A plain threshold run has
  // no completion edges.
  std::span<const std::uint8_t> boundary_edges() const;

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

// One grain of the per-grain table: the columns of its CSV file, with the
// angles in radians (the file gives degrees) and the phase as its number
// (the file gives its name).
struct GrainRow {
  std::int32_t grain;  // grain number, 1 .. count()
  int phase;           // phase number of the grain's first pixel
  std::int64_t pixels;
  double area;                    // pixels * step_x * step_y, square micrometres
  double ecd;                     // equivalent circle diameter, as equivalent_diameters()
  double centroid_x, centroid_y;  // mean pixel position, micrometres (hexagonal
                                  // grids: odd rows half a step to the right)
  Euler mean;                     // mean orientation, symmetry taken into account
  double gos;                     // grain orientation spread: mean misorientation to mean
  std::int32_t neighbours;        // distinct grains sharing a pixel edge, of any phase
  bool on_edge;                   // a pixel in the first or last row or column
};

// One row per grain, in grain order. Raises Error when grains are not those
// of map.
std::vector<GrainRow> grain_table(const Map& map, const Grains& grains);

// Writes the table as CSV to path: a header line (grain, phase, pixels,
// area, ecd, centroid_x, centroid_y, phi1, Phi, phi2, gos, neighbours,
// on_edge), one line per grain, ',' between fields, '.' as decimal
// separator, angles in degrees, phase names in UTF-8 (quoted where needed),
// CR LF line ends; ecd has the very text of the grain statistics file. The
// file is written beside its final name and renamed at the end. Raises Error
// as grain_table, and FileError.
void write_grain_table_csv(const Map& map, const Grains& grains, const std::filesystem::path& path);

}  // namespace tavrix
