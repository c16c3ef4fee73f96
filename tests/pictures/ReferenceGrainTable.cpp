/*
 * Builds one row per grain from an EBSD map and a per-pixel grain number, then writes those rows
 * as CSV text. ReferenceGrainTable sizes every per-grain array by the largest grain number and
 * makes three passes over the pixels, skipping grain 0 each time. The first pass counts pixels,
 * sums positions, marks the border, collects neighbour pairs and averages orientations against the
 * grain's first pixel. The second pass averages again against that first mean, and the third sums
 * each pixel's misorientation to the final mean. ReferenceGrainTableCsv then writes one CRLF-ended
 * line per row.
 */
#include "tests/pictures/ReferenceGrainTable.h"

#include <algorithm>
#include <cmath>

#include "platform/NumberText.h"

namespace tavrix::test {

namespace {

// The symmetric equivalent q * s of q nearest to Ref (largest |<Ref, q s>|,
// the first operator on a tie), signed to lie on Ref's side. Ops empty means
// no symmetry.
TQuat NearestEquivalent(const TQuat& Ref, const TQuat& q, const TSymQuat& Ops) {
  // With no operators only the sign can change: q and -q are the same rotation, and putting every
  // term on Ref's side keeps the summed quaternions from cancelling.
  if (Ops.empty()) {
    const double d = Ref[0] * q[0] + Ref[1] * q[1] + Ref[2] * q[2] + Ref[3] * q[3];
    return d < 0 ? TQuat{-q[0], -q[1], -q[2], -q[3]} : q;
  }
  // <Ref, q s> is the scalar part of D s with D = Ref^-1 q.
  TQuat Inv = Ref;
  // Negating the vector part gives the conjugate, which serves as Ref^-1 for a unit quaternion.
  Inv[1] = -Inv[1];
  Inv[2] = -Inv[2];
  Inv[3] = -Inv[3];
  TQuat D;
  QuatMultiply(Inv, q, D);
  std::size_t Best = 0;
  double BestAbs = -1, BestDot = 0;
  for (std::size_t k = 0; k < Ops.size(); ++k) {
    const TQuat& s = Ops[k];
    // This is the scalar part of D s, d0 s0 minus the dot product of the vector parts; its
    // magnitude is compared because q s and -q s are equally near.
    const double d = D[0] * s[0] - D[1] * s[1] - D[2] * s[2] - D[3] * s[3];
    if (std::fabs(d) > BestAbs) {
      BestAbs = std::fabs(d);
      BestDot = d;
      Best = k;
    }
  }
  TQuat p;
  QuatMultiply(q, Ops[Best], p);
  // The flip makes <Ref, p> positive, which is the sign rule the empty-operator case applies.
  if (BestDot < 0) p = {-p[0], -p[1], -p[2], -p[3]};
  return p;
}

TQuat Normalised(const TQuat& s) {
  const double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]);
  // The negated test catches a zero sum and a NaN sum alike, and both give the identity rotation.
  if (!(n > 0)) return {1, 0, 0, 0};
  return {s[0] / n, s[1] / n, s[2] / n, s[3] / n};
}

void Add(TQuat& Sum, const TQuat& p) {
  for (int k = 0; k < 4; ++k) Sum[k] += p[k];
}

std::string Real(long double v) {
  return FormatStatNumber(v, '.');
}

std::string CsvField(const std::string& Text) {
  // A text containing a comma, quote, CR or LF is wrapped in quotes with each inner quote doubled,
  // so a"b,c becomes "a""b,c".
  if (Text.find_first_of(",\"\r\n") == std::string::npos) return Text;
  std::string q = "\"";
  for (const char c : Text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

}  // namespace

std::vector<TGrainRow> ReferenceGrainTable(const TEBSDMap& Map,
                                           std::span<const std::int32_t> GrainID) {
  const std::size_t N = GrainID.size();
  std::int64_t MaxGrain = 0;
  // MaxGrain starts at 0, so negative numbers never lower the size; Count = MaxGrain + 1 makes
  // index g valid, and slot 0 holds no grain.
  for (const std::int32_t g : GrainID) MaxGrain = std::max<std::int64_t>(MaxGrain, g);
  const std::size_t Count = static_cast<std::size_t>(MaxGrain) + 1;

  // Phase numbers are 1-based: ListPhase[n] fills slot n + 1, while slot 0 and null phases keep no
  // operators and Laue group 1.
  std::vector<TSymQuat> Ops(Map.ListPhase.size() + 1);
  std::vector<std::int32_t> Laue(Map.ListPhase.size() + 1, 1);
  for (std::size_t n = 0; n < Map.ListPhase.size(); ++n)
    if (Map.ListPhase[n]) {
      BuildSymQuat(Ops[n + 1], Map.ListPhase[n]->LaueGroup);
      Laue[n + 1] = Map.ListPhase[n]->LaueGroup;
    }
  const TSymQuat NoOps;
  // A phase outside the table falls back to the empty operator list, so only the sign is aligned.
  const auto OpsOf = [&](std::int32_t Phase) -> const TSymQuat& {
    return Phase > 0 && static_cast<std::size_t>(Phase) < Ops.size()
               ? Ops[static_cast<std::size_t>(Phase)]
               : NoOps;
  };
  const auto LaueOf = [&](std::int32_t Phase) {
    return Phase > 0 && static_cast<std::size_t>(Phase) < Laue.size()
               ? Laue[static_cast<std::size_t>(Phase)]
               : 1;
  };

  std::vector<TGrainRow> Rows(Count);
  std::vector<std::int64_t> SumX(Count, 0), SumY(Count, 0), OddRows(Count, 0);
  std::vector<TQuat> Ref(Count), Sum(Count, TQuat{0, 0, 0, 0});
  std::vector<double> MisSum(Count, 0.0);
  std::vector<std::uint64_t> Pairs;

  const std::int32_t X = Map.XCells, Y = Map.YCells;
  const std::int32_t* Grain = GrainID.data();
  const TQuat* G = Map.G.data();

  // 1. Counts, positions, border, neighbours, and a first mean relative to
  // the grain's first pixel.
  for (std::int32_t y = 0; y < Y; ++y)
    for (std::int32_t x = 0; x < X; ++x) {
      // Row-major index; GrainID, PhaseID and G are read with X * Y entries.
      const std::size_t i = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * X;
      const std::int32_t g = Grain[i];
      if (g == 0) continue;
      TGrainRow& r = Rows[static_cast<std::size_t>(g)];
      // A grain's first pixel in scan order fixes its phase and its first reference orientation.
      if (r.Pixels == 0) {
        r.Grain = g;
        r.Phase = Map.PhaseID[i];
        Ref[static_cast<std::size_t>(g)] = G[i];
      }
      r.Pixels += 1;
      SumX[static_cast<std::size_t>(g)] += x;
      SumY[static_cast<std::size_t>(g)] += y;
      OddRows[static_cast<std::size_t>(g)] += y & 1;
      if (x == 0 || y == 0 || x == X - 1 || y == Y - 1) r.OnEdge = true;
      // The smaller number goes in the high 32 bits, so grains 7 and 3 give (3 << 32) | 7 from
      // either side, and sort plus unique later keep one key per adjacent pair.
      const auto Pair = [&Pairs, g](std::int32_t h) {
        if (h == 0 || h == g) return;
        const std::uint64_t a = static_cast<std::uint32_t>(std::min(g, h));
        const std::uint64_t b = static_cast<std::uint32_t>(std::max(g, h));
        Pairs.push_back((a << 32) | b);
      };
      // Each pixel checks only its right and lower neighbour, which still meets every horizontal
      // and vertical adjacency once.
      if (x + 1 < X) Pair(Grain[i + 1]);
      if (y + 1 < Y) Pair(Grain[i + static_cast<std::size_t>(X)]);
      Add(Sum[static_cast<std::size_t>(g)],
          NearestEquivalent(Ref[static_cast<std::size_t>(g)], G[i], OpsOf(r.Phase)));
    }

  // 2. Once more relative to the first mean.
  for (std::size_t g = 1; g < Count; ++g) {
    // The normalised first mean becomes the reference, which makes the second sum less sensitive
    // to an atypical first pixel.
    Ref[g] = Normalised(Sum[g]);
    Sum[g] = {0, 0, 0, 0};
  }
  for (std::size_t i = 0; i < N; ++i) {
    const std::int32_t g = Grain[i];
    if (g == 0) continue;
    const std::size_t k = static_cast<std::size_t>(g);
    Add(Sum[k], NearestEquivalent(Ref[k], G[i], OpsOf(Rows[k].Phase)));
  }
  for (std::size_t g = 1; g < Count; ++g) Rows[g].Mean = Normalised(Sum[g]);

  // 3. Spread.
  for (std::size_t i = 0; i < N; ++i) {
    const std::int32_t g = Grain[i];
    if (g == 0) continue;
    const std::size_t k = static_cast<std::size_t>(g);
    MisSum[k] += MisorientationAngle(G[i], Rows[k].Mean, LaueOf(Rows[k].Phase));
  }

  std::sort(Pairs.begin(), Pairs.end());
  Pairs.erase(std::unique(Pairs.begin(), Pairs.end()), Pairs.end());
  for (const std::uint64_t k : Pairs) {
    // Each distinct pair adds one neighbour to both of its grains.
    Rows[static_cast<std::size_t>(k >> 32)].Neighbours += 1;
    Rows[static_cast<std::size_t>(k & 0xFFFFFFFFu)].Neighbours += 1;
  }

  // On a hexagonal grid, odd rows sit half a step to the right. For example, 4 pixels with SumX 10
  // and 2 odd rows give (10 + 1) / 4 steps.
  const bool Hex = !Map.square && Map.ncol_odd > 0 && Map.ncol_even > 0;
  const long double K = DiameterFactor(Map.stepX);
  std::vector<TGrainRow> Out;
  for (std::size_t g = 1; g < Count; ++g) {
    TGrainRow& r = Rows[g];
    // Grain numbers that never occur are dropped, and Out stays in ascending grain order.
    if (r.Pixels == 0) continue;
    const double n = static_cast<double>(r.Pixels);
    r.Area = n * Map.stepX * Map.stepY;
    r.Ecd = EquivalentDiameter(r.Pixels, K);
    const double Shift = Hex ? 0.5 * static_cast<double>(OddRows[g]) : 0.0;
    r.CentroidX = (static_cast<double>(SumX[g]) + Shift) / n * Map.stepX;
    r.CentroidY = static_cast<double>(SumY[g]) / n * Map.stepY;
    r.Gos = MisSum[g] / n;
    Out.push_back(r);
  }
  return Out;
}

std::string ReferenceGrainTableCsv(const TEBSDMap& Map, const std::vector<TGrainRow>& Rows) {
  std::string s =
      "grain,phase,pixels,area,ecd,centroid_x,centroid_y,phi1,Phi,phi2,gos,neighbours,on_edge\r\n";
  for (const TGrainRow& r : Rows) {
    std::string Name;
    // The 1-based phase picks ListPhase[Phase - 1]; a missing or null phase leaves the name empty.
    if (r.Phase > 0 && static_cast<std::size_t>(r.Phase) <= Map.ListPhase.size() &&
        Map.ListPhase[static_cast<std::size_t>(r.Phase) - 1])
      Name = Map.ListPhase[static_cast<std::size_t>(r.Phase) - 1]->Name;
    TEulAng E;
    QuatToEuler(r.Mean, E, true);
    // GOS is converted from radians to degrees, and on_edge is written as 1 or 0.
    s += FormatInt(r.Grain) + ',' + CsvField(Name) + ',' + FormatInt(r.Pixels) + ',' +
         Real(r.Area) + ',' + Real(r.Ecd) + ',' + Real(r.CentroidX) + ',' + Real(r.CentroidY) +
         ',' + Real(E[0]) + ',' + Real(E[1]) + ',' + Real(E[2]) + ',' + Real(r.Gos * RadToDegL) +
         ',' + FormatInt(r.Neighbours) + ',' + (r.OnEdge ? '1' : '0') + "\r\n";
  }
  return s;
}

}  // namespace tavrix::test
