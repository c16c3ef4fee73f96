// Pictures of a map and its grains: inverse pole figure (IPF) colours, their
// colour keys, and grain boundaries drawn over a background.
#pragma once

#include <cstdint>
#include <vector>

#include "tavrix/grains.h"
#include "tavrix/map.h"

namespace tavrix {

// A 24-bit picture: rows from the top, three bytes per pixel (red, green,
// blue), width * height * 3 bytes.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// The sample direction an IPF picture shows the crystal direction of.
enum class SampleAxis { x, y, z };

// What a boundary picture draws its boundaries over, mixed halfway with
// white.
enum class Background {
  band_contrast,  // grey, stretched between the smallest and largest nonzero value
  ipf,            // IPF colours
  grain_colours,  // a fixed colour per grain number
};

// The IPF colour (TSL's key for the phase's Laue group) of the crystal
// direction parallel to axis, for each pixel, each map pixel a scale x scale
// block: (columns * scale) x (rows * scale). Pixels without a phase are
// black. Raises Error for a scale outside 1..64 or a picture too large.
Picture ipf_picture(const Map& map, SampleAxis axis, int scale = 1);

// The grains' boundaries over background, each map pixel a scale x scale
// block: threshold boundaries black, completion edges red (see
// BoundaryEdge). The axis is that of an ipf background. Grains detected
// with DetectOptions::boundary_edges always work; without them only a plain
// threshold run can be drawn (downto not below angle), otherwise this
// raises Error, as it does when grains are not those of map and for a bad
// scale (1..64).
Picture boundary_picture(const Map& map, const Grains& grains, Background background, int scale = 3,
                         SampleAxis axis = SampleAxis::z);

// The colour key of each phase of the map, in phase order: its fundamental
// sector (+z in the middle, +x right, +y up) in its colours, outlined and
// labelled, on white; the sector fits a square of size pixels (64..4096,
// else Error).
std::vector<Picture> colour_keys(const Map& map, int size = 300);

}  // namespace tavrix
