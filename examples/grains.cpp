// Reads a map, detects its grains, prints how many there are and which is
// the largest, and writes the two statistics files next to the map.
//
//   tavrix_example_grains MAP [ANGLE [DOWNTO]]
//
// ANGLE and DOWNTO are degrees (default 6; DOWNTO defaults to ANGLE, which
// gives the plain threshold fill).
#include <tavrix/tavrix.h>

#include <algorithm>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: tavrix_example_grains MAP [ANGLE [DOWNTO]]\n";
    return 2;
  }
  try {
    const std::string angle = argc > 2 ? argv[2] : "6";
    const std::string downto = argc > 3 ? argv[3] : angle;
    const tavrix::Thresholds thresholds = tavrix::thresholds_from_text(angle, downto, '.');

    const tavrix::Map map = tavrix::read_map(argv[1]);
    const tavrix::Grains grains = tavrix::detect_grains(map, thresholds);
    std::cout << map.columns() << " x " << map.rows() << " pixels, " << grains.count()
              << " grains\n";

    const auto sizes = grains.pixel_counts();
    if (!sizes.empty()) {
      const auto largest = std::max_element(sizes.begin(), sizes.end()) - sizes.begin();
      std::cout << "largest: grain " << largest + 1 << ", " << sizes[largest] << " pixels, "
                << grains.equivalent_diameters()[largest] << " um across\n";
    }

    const tavrix::StatisticsFiles files = tavrix::write_statistics(map, grains);
    std::cout << "wrote " << files.grain_stat.string() << "\n"
              << "wrote " << files.mis_stat.string() << "\n";
    return 0;
  } catch (const tavrix::Error& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
