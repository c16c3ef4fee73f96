// Random EBSD-like maps made in memory for the detection tests and
// benchmarks. Only what detection reads is filled: XCells, YCells, PhaseID,
// MisL and MisT (radians, with the -1.0 markers of the map model); G stays
// identity-free zeros and ListPhase empty.
//
// How a map is made (all from one seeded mt19937, so a seed always gives the
// same map on every platform):
//  - Voronoi grains: one seed point per cell of a coarse grid of GrainSize x
//    GrainSize pixels, jittered inside its cell; each pixel belongs to the
//    nearest seed. Each grain has a phase 1..Phases and a scalar
//    "orientation" in [0, SpreadDeg) degrees.
//  - Edge misorientation: inside a grain a noise value in [0, NoiseDeg];
//    across grains |difference of orientations| plus the noise, so pairs of
//    grains near the threshold give boundaries that are only partly high
//    (open boundary segments).
//  - Segments: random walks over the corners of the pixel grid that end
//    inside grains; the edges they cross get one angle each: high ones
//    (cracks that the threshold cannot close) and sub-threshold ones
//    (low-angle boundaries that a completion chain can follow).
//  - Non-indexed pixels: scattered single pixels and small blobs (islands),
//    some inside grains, some on grain boundaries.
//  - Every angle is a multiple of QuantumDeg, converted with DegToRad, so
//    exactly equal angles (and edges exactly at a threshold given through
//    DegToRad) occur often.
#pragma once

#include <cstdint>

#include "map/EBSDMap.h"

namespace tavrix::test {

struct TSyntheticMapOptions {
  std::int32_t XCells = 64;
  std::int32_t YCells = 64;
  std::int32_t GrainSize = 12;    // pixels between Voronoi seeds
  std::int32_t Phases = 1;        // 1..3
  double SpreadDeg = 20;          // range of the grain orientations
  double NoiseDeg = 0.75;         // largest misorientation inside a grain
  std::int32_t HighSegments = 6;  // walks of edges at or above 6 degrees
  std::int32_t LowSegments = 6;   // walks of edges of 2.25 .. 5.75 degrees
  std::int32_t MaxSegmentLength = 12;
  double NonIndexed = 0.01;  // fraction of scattered non-indexed pixels
  std::int32_t Islands = 3;  // non-indexed blobs of radius 0..2
  double QuantumDeg = 0.25;
  std::uint32_t Seed = 1;
};

// Degrees to radians as the tests give thresholds: d * (pi / 180) in double.
double DegToRad(double Degrees);

// A new map as described above.
TEBSDMap MakeSyntheticMap(const TSyntheticMapOptions& Options);

// A map of the given size, all pixels of phase 1, every inner edge at
// NoiseDeg degrees and the -1.0 markers in place: a base for hand-made
// fixtures. SetEdge* then change single edges (same-phase rules are the
// caller's affair); FinishMarkers re-applies the marker rules after phases
// were changed.
TEBSDMap MakeUniformMap(std::int32_t XCells, std::int32_t YCells, double NoiseDeg = 0.0);
// The left edge of pixel (x, y), radians.
void SetLeftEdge(TEBSDMap& Map, std::int32_t x, std::int32_t y, double Radians);
// The top edge of pixel (x, y), radians.
void SetTopEdge(TEBSDMap& Map, std::int32_t x, std::int32_t y, double Radians);
// Puts -1.0 wherever the map model wants it: no left/upper neighbour, or the
// two pixels not of the same nonzero phase; MisL[N] and MisT[N..] too.
void FinishMarkers(TEBSDMap& Map);

// TilesX x TilesY copies of a real map side by side (phases, orientations
// and band contrast when it has one), the neighbour pass made anew: a large
// map of real texture for the benchmarks and the tests.
TEBSDMap TiledMap(const TEBSDMap& Src, std::int32_t TilesX, std::int32_t TilesY);

}  // namespace tavrix::test
