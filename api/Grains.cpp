// tavrix::Grains, detect_grains and the statistics files over the detection
// run and the shell's file texts.
#include "tavrix/grains.h"

#include "api/Progress.h"
#include "app/GrainShell.h"
#include "app/StatisticsText.h"
#include "grains/DetectionContext.h"
#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

namespace tavrix {

struct Grains::Data {
  TGrainID Ids;
  std::vector<std::int64_t> Sizes;   // grain g at g - 1
  std::vector<std::int32_t> Phases;  // grain g at g - 1
  std::vector<BoundaryPair> Pairs;
  Thresholds Angles{};
  long double DiameterK = 0;  // DiameterFactor of the map's stepX
};

Grains::Grains(std::unique_ptr<Data> data) : fData(std::move(data)) {}
Grains::Grains(Grains&&) noexcept = default;
Grains& Grains::operator=(Grains&&) noexcept = default;
Grains::~Grains() = default;

std::int32_t Grains::count() const {
  return static_cast<std::int32_t>(fData->Sizes.size());
}
std::span<const std::int32_t> Grains::ids() const {
  return fData->Ids;
}
std::span<const std::int64_t> Grains::pixel_counts() const {
  return fData->Sizes;
}
std::span<const std::int32_t> Grains::grain_phases() const {
  return fData->Phases;
}
std::span<const BoundaryPair> Grains::boundaries() const {
  return fData->Pairs;
}
Thresholds Grains::thresholds() const {
  return fData->Angles;
}

std::vector<double> Grains::equivalent_diameters() const {
  std::vector<double> out;
  out.reserve(fData->Sizes.size());
  for (const std::int64_t n : fData->Sizes)
    out.push_back(static_cast<double>(EquivalentDiameter(n, fData->DiameterK)));
  return out;
}

Thresholds thresholds_from_degrees(double angle_deg, double downto_deg) {
  return {static_cast<double>(static_cast<long double>(angle_deg) * DegToRadL),
          static_cast<double>(static_cast<long double>(downto_deg) * DegToRadL)};
}

Thresholds thresholds_from_text(const std::string& angle, const std::string& downto,
                                char decimal_separator) {
  return {ThresholdRadians(angle, decimal_separator), ThresholdRadians(downto, decimal_separator)};
}

Grains detect_grains(const Map& map, const Thresholds& thresholds, const DetectOptions& options) {
  const TEBSDMap& m = map.model();
  auto data = std::make_unique<Grains::Data>();
  data->Angles = thresholds;
  data->DiameterK = DiameterFactor(m.stepX);
  Grains::Data& d = *data;
  const std::int32_t X = m.XCells;
  const std::int32_t* phase = m.PhaseID.data();
  // Grains come numbered 1, 2, 3 ..., each with its first pixel first.
  const TDoOnGrain onPixel = [&d, X, phase](std::int32_t x, std::int32_t y, std::int32_t g) {
    if (static_cast<std::size_t>(g) > d.Sizes.size()) {
      d.Sizes.resize(static_cast<std::size_t>(g), 0);
      d.Phases.resize(static_cast<std::size_t>(g), phase[x + y * X]);
    }
    ++d.Sizes[static_cast<std::size_t>(g) - 1];
  };
  const TDoAtBoundary onBoundary = [&d, X, phase](std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                                  std::int32_t y2, std::int32_t, std::int32_t) {
    const std::int32_t i1 = x1 + y1 * X, i2 = x2 + y2 * X;
    if (phase[i1] == phase[i2]) d.Pairs.push_back(BoundaryPair{i1, i2});
  };
  detail::TCallProgress progress(options.progress, options.cancel);
  try {
    DetectGrains(m, thresholds.angle_rad, thresholds.downto_rad, d.Ids, onPixel, onBoundary,
                 progress.Reporter());
  } catch (DetectionError& e) {
    e.set_partial(std::make_shared<const Grains>(Grains(std::move(data))));
    throw;
  }
  progress.Finish();
  return Grains(std::move(data));
}

Grains detect_grains(const Map& map, double angle_deg, double downto_deg,
                     const DetectOptions& options) {
  return detect_grains(map, thresholds_from_degrees(angle_deg, downto_deg), options);
}

StatisticsFiles statistics_file_names(const Map& map, const Thresholds& thresholds,
                                      char decimal_separator) {
  const TStatisticsFiles f = StatisticsFileNames(map.model().filename, thresholds.angle_rad,
                                                 thresholds.downto_rad, decimal_separator);
  return {f.GrainStat, f.MisStat};
}

StatisticsFiles write_statistics(const Map& map, const Grains& grains, char decimal_separator) {
  const TEBSDMap& m = map.model();
  const std::span<const std::int32_t> ids = grains.ids();
  if (ids.size() != static_cast<std::size_t>(m.PixelCount()))
    throw Error("the grains are not those of this map: " + std::to_string(ids.size()) +
                " pixels, the map has " + std::to_string(m.PixelCount()));
  const StatisticsFiles names = statistics_file_names(map, grains.thresholds(), decimal_separator);
  // Created in the order the desktop creates them, the grain file first.
  TFileWriter grainStat(names.grain_stat.string(), TFileWriter::Mode::Direct);
  TFileWriter misStat(names.mis_stat.string(), TFileWriter::Mode::Direct);
  grainStat.WriteLine(kGrainStatHeader);
  misStat.WriteLine(kMisStatHeader);
  std::string line;
  for (const BoundaryPair& p : grains.boundaries()) {
    line.clear();
    const auto at = [&ids](std::int32_t i) { return ids[static_cast<std::size_t>(i)]; };
    if (AppendBoundaryLine(line, m, p.pixel % m.XCells, p.pixel / m.XCells, p.neighbour,
                           at(p.pixel), at(p.neighbour), decimal_separator))
      misStat.WriteLine(line);
  }
  const long double K = DiameterFactor(m.stepX);
  const std::span<const std::int64_t> sizes = grains.pixel_counts();
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    line.clear();
    AppendGrainLine(line, static_cast<std::int32_t>(g + 1), sizes[g], K, decimal_separator);
    grainStat.WriteLine(line);
  }
  grainStat.Commit();
  misStat.Commit();
  return names;
}

}  // namespace tavrix
