/*
 * Builds EBSD-like test maps in memory and lets tests edit single edges of them. MakeSyntheticMap
 * draws everything from one TRandom in a fixed order: grain seeds, pixel ownership, edge angles,
 * segment walks, then non-indexed pixels. Reordering any draw changes the map produced for a given
 * seed. MakeUniformMap and MakeSyntheticMap end with FinishMarkers, which overwrites with the
 * marker any edge that touches a border, a phase-0 pixel or a phase change, whatever was written
 * there before. TiledMap instead reruns the map's own neighbour pass.
 */
#include "tests/support/SyntheticMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace tavrix::test {

namespace {

// mt19937's output is fixed by the standard; the distributions of <random>
// are not, so the few mappings needed are written out here.
class TRandom {
 public:
  explicit TRandom(std::uint32_t Seed) : fGen(Seed) {}
  // 0 .. n-1 (0 when n is 0).
  std::int32_t Below(std::int32_t n) {
    // Uses a plain modulo instead of a library distribution, so the result depends only on
    // mt19937's output. For example, n = 5 turns a draw of 12 into 2.
    return n <= 0 ? 0 : static_cast<std::int32_t>(fGen() % static_cast<std::uint32_t>(n));
  }
  // [0, 1)
  double Unit() { return static_cast<double>(fGen() >> 5) * (1.0 / 134217728.0); }

 private:
  std::mt19937 fGen;
};

// One Voronoi seed, holding its pixel position, its phase and a scalar orientation in degrees.
struct TGrain {
  std::int32_t x, y;
  std::int32_t Phase;
  double Orientation;  // degrees
};

}  // namespace

double DegToRad(double Degrees) {
  return Degrees * (3.14159265358979323846 / 180.0);
}

void SetLeftEdge(TEBSDMap& Map, std::int32_t x, std::int32_t y, double Radians) {
  Map.MisL[static_cast<std::size_t>(Map.GetIndex(x, y))] = Radians;
}

void SetTopEdge(TEBSDMap& Map, std::int32_t x, std::int32_t y, double Radians) {
  Map.MisT[static_cast<std::size_t>(Map.GetIndex(x, y))] = Radians;
}

void FinishMarkers(TEBSDMap& Map) {
  const std::int32_t X = Map.XCells;
  const std::int32_t Y = Map.YCells;
  const auto& P = Map.PhaseID;
  for (std::int32_t y = 0; y < Y; ++y) {
    for (std::int32_t x = 0; x < X; ++x) {
      const std::size_t i = static_cast<std::size_t>(x + y * X);
      // The left edge of pixel i lies between i and i-1, and the top edge between i and i-X.
      // Either edge is marked on the first column or row, when the pixel has phase 0, or when the
      // neighbour's phase differs, which includes a phase-0 neighbour.
      if (x == 0 || P[i] == 0 || P[i - 1] != P[i]) Map.MisL[i] = kNoNeighbour;
      if (y == 0 || P[i] == 0 || P[i - static_cast<std::size_t>(X)] != P[i])
        Map.MisT[i] = kNoNeighbour;
    }
  }
  // Entries past the last pixel are marked as well: index n of MisL, and index n to the end of
  // MisT.
  const std::size_t n = static_cast<std::size_t>(X) * static_cast<std::size_t>(Y);
  Map.MisL[n] = kNoNeighbour;
  for (std::size_t i = n; i < Map.MisT.size(); ++i) Map.MisT[i] = kNoNeighbour;
}

TEBSDMap MakeUniformMap(std::int32_t XCells, std::int32_t YCells, double NoiseDeg) {
  TEBSDMap Map;
  Map.XCells = XCells;
  Map.YCells = YCells;
  Map.SetLengths(false, false);
  // Every pixel gets phase 1 and every edge the same noise angle, then FinishMarkers marks the
  // first column and first row. For example, a 3 x 2 map keeps seven edges at NoiseDeg: four left
  // edges and three top edges.
  std::fill(Map.PhaseID.begin(), Map.PhaseID.end(), 1);
  std::fill(Map.MisL.begin(), Map.MisL.end(), DegToRad(NoiseDeg));
  std::fill(Map.MisT.begin(), Map.MisT.end(), DegToRad(NoiseDeg));
  FinishMarkers(Map);
  return Map;
}

TEBSDMap MakeSyntheticMap(const TSyntheticMapOptions& O) {
  TRandom Rnd(O.Seed);
  const std::int32_t X = O.XCells;
  const std::int32_t Y = O.YCells;
  // Kept at 1 or more so that the divisions below never divide by zero.
  const std::int32_t S = std::max(1, O.GrainSize);
  // Rounds to the nearest multiple of QuantumDeg before converting. For example, 7.3 with a
  // quantum of 0.25 gives 29.2, which rounds to 29, so the angle becomes 7.25 degrees.
  const auto Quantize = [&O](double Degrees) {
    return DegToRad(std::round(Degrees / O.QuantumDeg) * O.QuantumDeg);
  };

  TEBSDMap Map;
  Map.XCells = X;
  Map.YCells = Y;
  Map.SetLengths(false, false);

  // Voronoi grains from jittered seeds, one per S x S cell.
  const std::int32_t gx = (X + S - 1) / S;
  const std::int32_t gy = (Y + S - 1) / S;
  std::vector<TGrain> Grains;
  Grains.reserve(static_cast<std::size_t>(gx) * static_cast<std::size_t>(gy));
  for (std::int32_t cy = 0; cy < gy; ++cy) {
    for (std::int32_t cx = 0; cx < gx; ++cx) {
      TGrain g;
      // Clamped because the last cell can extend past the map: cx = 5 covers 60..71, which is cut
      // to 63.
      g.x = std::min(X - 1, cx * S + Rnd.Below(S));
      g.y = std::min(Y - 1, cy * S + Rnd.Below(S));
      // The phase is 1..Phases, with Phases clamped to 1..3.
      g.Phase = 1 + Rnd.Below(std::clamp(O.Phases, 1, 3));
      g.Orientation = Rnd.Unit() * O.SpreadDeg;
      Grains.push_back(g);
    }
  }
  std::vector<std::int32_t> Owner(static_cast<std::size_t>(X) * static_cast<std::size_t>(Y));
  for (std::int32_t y = 0; y < Y; ++y) {
    for (std::int32_t x = 0; x < X; ++x) {
      const std::int32_t cx = x / S;
      const std::int32_t cy = y / S;
      std::int64_t Best = INT64_MAX;
      std::int32_t Which = 0;
      // Compares only seeds in the 5 x 5 block of cells around the pixel's cell, so at most 25 per
      // pixel. Because the test is a strict <, a tie keeps the seed met first: lower row, then
      // lower column.
      for (std::int32_t ny = std::max(0, cy - 2); ny <= std::min(gy - 1, cy + 2); ++ny) {
        for (std::int32_t nx = std::max(0, cx - 2); nx <= std::min(gx - 1, cx + 2); ++nx) {
          const std::int32_t k = nx + ny * gx;
          const TGrain& g = Grains[static_cast<std::size_t>(k)];
          const std::int64_t dx = g.x - x;
          const std::int64_t dy = g.y - y;
          const std::int64_t d = dx * dx + dy * dy;
          if (d < Best) {
            Best = d;
            Which = k;
          }
        }
      }
      const std::size_t i = static_cast<std::size_t>(x + y * X);
      Owner[i] = Which;
      // Owner keeps the grain index for the edge pass. The phase copied here may later be set to
      // 0.
      Map.PhaseID[i] = Grains[static_cast<std::size_t>(Which)].Phase;
    }
  }

  // Edge angles: noise inside a grain, orientation difference across grains.
  const auto EdgeAngle = [&](std::size_t a, std::size_t b) {
    const double Noise = Rnd.Unit() * O.NoiseDeg;
    if (Owner[a] == Owner[b]) return Quantize(Noise);
    const double Diff = std::abs(Grains[static_cast<std::size_t>(Owner[a])].Orientation -
                                 Grains[static_cast<std::size_t>(Owner[b])].Orientation);
    return Quantize(Diff + Noise);
  };
  for (std::int32_t y = 0; y < Y; ++y) {
    for (std::int32_t x = 0; x < X; ++x) {
      const std::size_t i = static_cast<std::size_t>(x + y * X);
      // The first column and first row are skipped here, and FinishMarkers marks them.
      if (x > 0) Map.MisL[i] = EdgeAngle(i, i - 1);
      if (y > 0) Map.MisT[i] = EdgeAngle(i, i - static_cast<std::size_t>(X));
    }
  }

  // Segments: walks over the inner corners; each step crosses one edge.
  if (X >= 2 && Y >= 2) {
    const std::int32_t Walks = O.HighSegments + O.LowSegments;
    for (std::int32_t k = 0; k < Walks; ++k) {
      // The first HighSegments walks are high and the rest are low.
      const bool High = k < O.HighSegments;
      std::int32_t cx = 1 + Rnd.Below(X - 1);
      std::int32_t cy = 1 + Rnd.Below(Y - 1);
      // For high walks, one in four sits exactly at 6 degrees and the others fall in [6, 20). Low
      // walks fall in [2.25, 5.75).
      const double Base =
          High ? (Rnd.Below(4) == 0 ? 6.0 : 6.0 + Rnd.Unit() * 14.0) : 2.25 + Rnd.Unit() * 3.5;
      // Half of the walks add 0, 1 or 2 quanta at each step, so angles along one segment can
      // differ.
      const bool Varies = Rnd.Below(2) == 0;
      std::int32_t Dir = Rnd.Below(4);
      const std::int32_t Length = 1 + Rnd.Below(std::max(1, O.MaxSegmentLength));
      for (std::int32_t s = 0; s < Length; ++s) {
        // Each step has two chances in five of picking a new direction, which can turn back and
        // rewrite the edge just crossed.
        if (Rnd.Below(5) < 2) Dir = Rnd.Below(4);
        const double Angle = Quantize(Varies ? Base + Rnd.Below(3) * O.QuantumDeg : Base);
        // 0 right, 1 down, 2 left, 3 up; stay on inner corners.
        std::int32_t nx = cx + (Dir == 0) - (Dir == 2);
        std::int32_t ny = cy + (Dir == 1) - (Dir == 3);
        // A step that would leave the inner corners ends the walk, so a walk can be shorter than
        // Length.
        if (nx < 1 || nx > X - 1 || ny < 1 || ny > Y - 1) break;
        // Moving right or left crosses a top edge, and moving down or up crosses a left edge. The
        // edge belongs to the pixel whose corner is the walk's smaller end, hence nx for left and
        // ny for up.
        if (Dir == 0) Map.MisT[static_cast<std::size_t>(cx + cy * X)] = Angle;
        if (Dir == 2) Map.MisT[static_cast<std::size_t>(nx + cy * X)] = Angle;
        if (Dir == 1) Map.MisL[static_cast<std::size_t>(cx + cy * X)] = Angle;
        if (Dir == 3) Map.MisL[static_cast<std::size_t>(cx + ny * X)] = Angle;
        cx = nx;
        cy = ny;
      }
    }
  }

  // Non-indexed pixels: scattered ones, then blobs.
  for (std::size_t i = 0; i < Map.PhaseID.size(); ++i)
    if (Rnd.Unit() < O.NonIndexed) Map.PhaseID[i] = 0;
  // Runs after the segments, so the final FinishMarkers marks any segment edge that now touches a
  // non-indexed pixel.
  for (std::int32_t k = 0; k < O.Islands; ++k) {
    const std::int32_t cx = Rnd.Below(X);
    const std::int32_t cy = Rnd.Below(Y);
    // A disk test on squared distance: radius 0 clears one pixel, and radius 1 clears a plus shape
    // of five.
    const std::int32_t r = Rnd.Below(3);
    for (std::int32_t y = std::max(0, cy - r); y <= std::min(Y - 1, cy + r); ++y)
      for (std::int32_t x = std::max(0, cx - r); x <= std::min(X - 1, cx + r); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
          Map.PhaseID[static_cast<std::size_t>(x + y * X)] = 0;
  }

  FinishMarkers(Map);
  return Map;
}

// Pixel (x, y) copies source pixel (x mod XCells, y mod YCells), so the tiles join edge to edge.
// The neighbour pass then recomputes the seams together with the rest of the map.
TEBSDMap TiledMap(const TEBSDMap& Src, std::int32_t TilesX, std::int32_t TilesY) {
  TEBSDMap Map;
  Map.XCells = Src.XCells * TilesX;
  Map.YCells = Src.YCells * TilesY;
  Map.stepX = Src.stepX;
  Map.stepY = Src.stepY;
  Map.square = Src.square;
  Map.SetLengths(!Src.BC.empty(), false);
  // Each phase gets its own new TPhase, filled by assign from the source's phase.
  for (const auto& p : Src.ListPhase) {
    Map.ListPhase.push_back(std::make_unique<TPhase>());
    Map.ListPhase.back()->assign(*p);
  }
  for (std::int32_t y = 0; y < Map.YCells; ++y)
    for (std::int32_t x = 0; x < Map.XCells; ++x) {
      const std::size_t i = static_cast<std::size_t>(Map.GetIndex(x, y));
      const std::size_t s = static_cast<std::size_t>(Src.GetIndex(x % Src.XCells, y % Src.YCells));
      Map.PhaseID[i] = Src.PhaseID[s];
      Map.G[i] = Src.G[s];
      if (!Src.BC.empty()) Map.BC[i] = Src.BC[s];
    }
  Map.ComputeNeighbourMis(TProgress());
  return Map;
}

}  // namespace tavrix::test
