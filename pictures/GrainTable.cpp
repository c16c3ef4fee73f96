#include "pictures/GrainTable.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <string>

#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"
#include "platform/Threads.h"

namespace tavrix {

namespace {

// Maps with fewer pixels are tabulated on the calling thread alone.
constexpr std::int64_t kParallelPixelsFrom = std::int64_t{1} << 16;

// The symmetry of a phase as the mean orientation and the spread use it.
struct TPhaseSymmetry {
  TSymQuat Ops;           // the proper rotations of the Laue group; empty: none
  std::int32_t Laue = 1;  // for the misorientation angle
  // The squared bound of the quick test of NearestEquivalent: an operator s
  // with <Ref, q s>^2 > Quick2 |Ref|^2 |q|^2 is the nearest one.
  double Quick2 = 0;
  bool IdentityFirst = false;  // Ops[0] is exactly (1, 0, 0, 0)
};

TPhaseSymmetry SymmetryOf(std::int32_t LaueGroup) {
  TPhaseSymmetry S;
  BuildSymQuat(S.Ops, LaueGroup);
  S.Laue = LaueGroup;
  S.IdentityFirst = !S.Ops.empty() && S.Ops[0] == TQuat{1, 0, 0, 0};
  // Any two operators are at least 2 beta apart on the unit sphere of
  // quaternions (taken as lines, q and -q alike), cos(2 beta) being the
  // largest |<s_j, s_k>|. A quaternion within beta of the line of q s_k is
  // then more than beta from that of every other q s_j, so s_k alone is the
  // largest; the bound sits 1e-9 above cos(beta), a gap of millions of
  // rounding errors of the products compared. With a single operator
  // (cos(2 beta) = -1) only a quaternion at right angles to Ref fails.
  double Closest = -1;
  for (std::size_t j = 0; j < S.Ops.size(); ++j)
    for (std::size_t k = j + 1; k < S.Ops.size(); ++k) {
      const TQuat& a = S.Ops[j];
      const TQuat& b = S.Ops[k];
      Closest = std::max(Closest, std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]));
    }
  const double Quick = std::sqrt((1 + Closest) / 2) + 1e-9;
  S.Quick2 = Quick * Quick;
  return S;
}

inline double Dot(const TQuat& a, const TQuat& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

void Add(TQuat& Sum, const TQuat& p) {
  for (int k = 0; k < 4; ++k) Sum[k] += p[k];
}

// The symmetric equivalent q * s of q nearest to Ref (largest |<Ref, q s>|,
// the first operator on a tie) found by trying every operator: sets p to
// q * s and returns <Ref, q s> as it compares them, whose sign says on
// which side of Ref p lies. Best is set to the operator's index.
[[gnu::noinline]] double SearchEveryOperator(const TQuat& Ref, const TQuat& q, const TSymQuat& Ops,
                                             TQuat& p, std::uint8_t& Best) {
  // <Ref, q s> is the scalar part of D s with D = Ref^-1 q: four products
  // per operator instead of a whole quaternion product.
  const TQuat Inv = {Ref[0], -Ref[1], -Ref[2], -Ref[3]};
  TQuat D;
  QuatMultiply(Inv, q, D);
  std::size_t k0 = 0;
  double BestAbs = -1, BestDot = 0;
  for (std::size_t k = 0; k < Ops.size(); ++k) {
    const TQuat& s = Ops[k];
    const double d = D[0] * s[0] - D[1] * s[1] - D[2] * s[2] - D[3] * s[3];
    if (std::fabs(d) > BestAbs) {
      BestAbs = std::fabs(d);
      BestDot = d;
      k0 = k;
    }
  }
  Best = static_cast<std::uint8_t>(k0);
  QuatMultiply(q, Ops[k0], p);
  return BestDot;
}

// The symmetric equivalent q * s of q nearest to Ref, signed to lie on Ref's
// side (-q s when <Ref, q s> < 0). RefNorm2 is <Ref, Ref>. The operator Hint
// is tried first: when the quick test decides for it, no other is looked
// at; otherwise every operator is compared, and Hint becomes the one taken.
// Either way the same operator and sign come out, and so the same bits.
inline TQuat NearestEquivalent(const TQuat& Ref, double RefNorm2, const TQuat& q,
                               const TPhaseSymmetry& S, std::uint8_t& Hint) {
  TQuat p = q;
  double Side;
  if (S.Ops.empty()) {
    Side = Ref[0] * q[0] + Ref[1] * q[1] + Ref[2] * q[2] + Ref[3] * q[3];
  } else {
    // q * 1 is q, up to the sign of a zero component of a finite q, and a
    // zero adds nothing to the sums whatever its sign (they start at +0 and
    // never become -0); a q that is not finite fails the test below.
    if (Hint != 0 || !S.IdentityFirst) QuatMultiply(q, S.Ops[Hint], p);
    Side = Dot(Ref, p);
    // Both factors well inside the range of doubles, so that neither the
    // squares nor the products lose their precision.
    const double Norms = RefNorm2 * Dot(q, q);
    if (!(Norms > 1e-200 && Norms < 1e200 && Side * Side > S.Quick2 * Norms))
      Side = SearchEveryOperator(Ref, q, S.Ops, p, Hint);
  }
  // Negation as a flip of the sign bits: the side varies from pixel to
  // pixel, a branch on it would often be mispredicted.
  const std::uint64_t Flip = Side < 0 ? std::uint64_t{1} << 63 : 0;
  for (double& c : p) c = std::bit_cast<double>(std::bit_cast<std::uint64_t>(c) ^ Flip);
  return p;
}

TQuat Normalised(const TQuat& s) {
  const double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]);
  if (!(n > 0)) return {1, 0, 0, 0};
  return {s[0] / n, s[1] / n, s[2] / n, s[3] / n};
}

// What a grain gathers, laid out by the passes that use it: the first
// cache line in all three, the second in the first two, the third in the
// counting and the neighbours.
struct alignas(64) TGrainSums {
  TQuat Ref{1, 0, 0, 0};  // the reference of the current round, at last the mean
  double RefNorm2 = 1;    // <Ref, Ref>
  const TPhaseSymmetry* Sym = nullptr;
  double MisSum = 0;      // misorientations to the mean, radians
  std::uint8_t Hint = 0;  // the operator the grain's last pixel took
  bool OnEdge = false;    // a pixel in the first or last row or column

  TQuat Sum{0, 0, 0, 0};  // the nearest equivalents so far
  std::int64_t SumX = 0, SumY = 0, OddRows = 0;

  std::int64_t Pixels = 0;
  std::size_t First = 0, Last = 0;  // first and last pixel in scan order
  std::int32_t Phase = 0;           // that of the first pixel
  std::int32_t Neighbours = 0;
  std::int32_t Recent[4] = {0, 0, 0, 0};  // the last grains found touching it
  std::uint8_t RecentNext = 0;            // where the next one goes
};

// Grains Lo .. Hi - 1, whose pixels all lie in Begin .. End - 1.
struct TGrainRange {
  std::int32_t Lo = 0, Hi = 0;
  std::size_t Begin = 0, End = 0;
};

// RFC 4180 quoting where a field needs it.
void AppendCsvField(std::string& s, const std::string& Text) {
  if (Text.find_first_of(",\"\r\n") == std::string::npos) {
    s += Text;
    return;
  }
  s += '"';
  for (const char c : Text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
}

}  // namespace

long double DiameterFactor(double stepX) {
  return static_cast<double>(4.0L * stepX * stepX / PiL);
}

long double EquivalentDiameter(std::int64_t Pixels, long double K) {
  return std::sqrt(Pixels * K);
}

std::vector<TGrainRow> GrainTable(const TEBSDMap& Map, std::span<const std::int32_t> GrainID) {
  if (Map.XCells < 0 || Map.YCells < 0)
    throw Error("the map size " + std::to_string(Map.XCells) + " x " + std::to_string(Map.YCells) +
                " is negative");
  Map.CheckPixelArrays();
  const std::size_t N = static_cast<std::size_t>(Map.PixelCount());
  if (GrainID.size() != N)
    throw Error("the grain numbers hold " + std::to_string(GrainID.size()) +
                " pixels where the map has " + std::to_string(N));
  // The smallest and largest number first (a loop the compiler can
  // vectorise), the offending number only when there is one.
  std::int32_t Least = 0, MaxGrain = 0;
  for (const std::int32_t g : GrainID) {
    Least = std::min(Least, g);
    MaxGrain = std::max(MaxGrain, g);
  }
  if (Least < 0 || static_cast<std::uint64_t>(MaxGrain) > N)
    for (const std::int32_t g : GrainID)
      if (g < 0 || static_cast<std::uint64_t>(g) > N)
        throw Error("a grain number of " + std::to_string(g) + " is outside 0.." +
                    std::to_string(N));
  const std::size_t Count = static_cast<std::size_t>(MaxGrain) + 1;

  // Symmetry per phase number (index 0 unused); a group outside 1..11
  // leaves the operators empty: no symmetry.
  std::vector<TPhaseSymmetry> Sym(Map.ListPhase.size() + 1);
  for (std::size_t n = 0; n < Map.ListPhase.size(); ++n)
    if (Map.ListPhase[n]) Sym[n + 1] = SymmetryOf(Map.ListPhase[n]->LaueGroup);
  const TPhaseSymmetry NoSym;
  const auto SymOf = [&](std::int32_t Phase) -> const TPhaseSymmetry* {
    return Phase > 0 && static_cast<std::size_t>(Phase) < Sym.size()
               ? &Sym[static_cast<std::size_t>(Phase)]
               : &NoSym;
  };

  std::vector<TGrainSums> Sums(Count);
  const std::int32_t X = Map.XCells, Y = Map.YCells;
  const std::size_t Stride = static_cast<std::size_t>(X);
  const std::int32_t* Grain = GrainID.data();
  const TQuat* G = Map.G.data();

  // Sizes, phases and where each grain begins and ends.
  std::int64_t Indexed = 0;
  std::size_t Grains = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::int32_t g = Grain[i];
    if (g == 0) continue;
    TGrainSums& s = Sums[static_cast<std::size_t>(g)];
    if (s.Pixels == 0) {
      s.Phase = Map.PhaseID[i];
      s.First = i;
      ++Grains;
    }
    s.Pixels += 1;
    s.Last = i;
    ++Indexed;
  }

  // Three passes over the pixels of a range of grains, each grain's pixels
  // taken in scan order: (1) positions, border, neighbours, and a first mean
  // with each pixel taken as its equivalent nearest the grain's first pixel;
  // (2) the mean once more with the first mean as the reference, so that a
  // grain whose first pixel lies off its middle still averages the right
  // equivalents; (3) the spread, every pixel's misorientation to the mean.
  // Every sum of a grain is made by one thread in the order of its pixels,
  // so the result is the same whatever the number of threads.
  const auto Tabulate = [&](const TGrainRange& R, std::vector<std::uint64_t>& Pairs) {
    const std::uint32_t Width = static_cast<std::uint32_t>(R.Hi - R.Lo);
    // Body(i, x, y, g, s) for every pixel i = (x, y) of a grain g of the
    // range, s being the grain's sums, in scan order.
    const auto ForOwnPixels = [&](auto&& Body) {
      std::int32_t x = static_cast<std::int32_t>(R.Begin % Stride);
      std::int32_t y = static_cast<std::int32_t>(R.Begin / Stride);
      for (std::size_t i = R.Begin; i < R.End; ++i, ++x) {
        if (x == X) x = 0, ++y;
        const std::int32_t g = Grain[i];
        // Never 0: Lo >= 1.
        if (static_cast<std::uint32_t>(g - R.Lo) < Width)
          Body(i, x, y, g, Sums[static_cast<std::size_t>(g)]);
      }
    };
    const auto ForOwnGrains = [&](auto&& Body) {
      for (std::int32_t g = R.Lo; g < R.Hi; ++g)
        if (Sums[static_cast<std::size_t>(g)].Pixels > 0) Body(Sums[static_cast<std::size_t>(g)]);
    };

    ForOwnGrains([&](TGrainSums& s) {
      s.Ref = G[s.First];
      s.RefNorm2 = Dot(s.Ref, s.Ref);
      s.Sym = SymOf(s.Phase);
    });
    Pairs.clear();  // (grain << 32) | a grain sharing an edge with it
    ForOwnPixels([&](std::size_t i, std::int32_t x, std::int32_t y, std::int32_t g, TGrainSums& s) {
      s.SumX += x;
      s.SumY += y;
      s.OddRows += y & 1;
      if (x == 0 || y == 0 || x == X - 1 || y == Y - 1) s.OnEdge = true;
      const auto Pair = [&Pairs, &s, g](std::int32_t h) {
        if (h == 0 || h == g) return;
        // Along a boundary the same few grains come again and again.
        if (s.Recent[0] == h || s.Recent[1] == h || s.Recent[2] == h || s.Recent[3] == h) return;
        s.Recent[s.RecentNext++ & 3] = h;
        Pairs.push_back((std::uint64_t{static_cast<std::uint32_t>(g)} << 32) |
                        static_cast<std::uint32_t>(h));
      };
      if (x + 1 < X) Pair(Grain[i + 1]);
      if (y + 1 < Y) Pair(Grain[i + Stride]);
      if (x > 0) Pair(Grain[i - 1]);
      if (y > 0) Pair(Grain[i - Stride]);
      Add(s.Sum, NearestEquivalent(s.Ref, s.RefNorm2, G[i], *s.Sym, s.Hint));
    });

    ForOwnGrains([&](TGrainSums& s) {
      s.Ref = Normalised(s.Sum);
      s.RefNorm2 = Dot(s.Ref, s.Ref);
      s.Sum = {0, 0, 0, 0};
    });
    ForOwnPixels([&](std::size_t i, std::int32_t, std::int32_t, std::int32_t, TGrainSums& s) {
      Add(s.Sum, NearestEquivalent(s.Ref, s.RefNorm2, G[i], *s.Sym, s.Hint));
    });
    ForOwnGrains([&](TGrainSums& s) { s.Ref = Normalised(s.Sum); });  // the mean

    ForOwnPixels([&](std::size_t i, std::int32_t, std::int32_t, std::int32_t, TGrainSums& s) {
      s.MisSum += MisorientationAngle(G[i], s.Ref, s.Sym->Laue);
    });

    // Each touching grain once: every grain of the range saw all its
    // partners from its own pixels.
    std::sort(Pairs.begin(), Pairs.end());
    for (std::size_t k = 0; k < Pairs.size(); ++k)
      if (k == 0 || Pairs[k] != Pairs[k - 1])
        Sums[static_cast<std::size_t>(Pairs[k] >> 32)].Neighbours += 1;
  };

  // Ranges of consecutive grain numbers with about as many pixels each, a
  // few per thread so that a slow thread holds up little. Detection numbers
  // grains in scan order, so a range's pixels lie in a band of rows.
  const int Threads =
      static_cast<std::int64_t>(N) >= kParallelPixelsFrom ? std::max(1, ThreadCount()) : 1;
  const std::int64_t Wanted = Threads == 1 ? 1 : 2 * std::int64_t{Threads};
  std::vector<TGrainRange> Ranges;
  {
    TGrainRange R;
    R.Lo = 1;
    R.Begin = N;
    std::int64_t Taken = 0;
    for (std::size_t g = 1; g < Count; ++g) {
      const TGrainSums& s = Sums[g];
      if (s.Pixels == 0) continue;
      R.Begin = std::min(R.Begin, s.First);
      R.End = std::max(R.End, s.Last + 1);
      Taken += s.Pixels;
      const std::int64_t Due = Indexed * (static_cast<std::int64_t>(Ranges.size()) + 1) / Wanted;
      if (Taken >= Due || g + 1 == Count) {
        R.Hi = static_cast<std::int32_t>(g) + 1;
        Ranges.push_back(R);
        R = TGrainRange{};
        R.Lo = static_cast<std::int32_t>(g) + 1;
        R.Begin = N;
      }
    }
  }

  if (Ranges.size() <= 1 || Threads == 1) {
    std::vector<std::uint64_t> Pairs;
    for (const TGrainRange& R : Ranges) Tabulate(R, Pairs);
  } else {
    std::vector<std::vector<std::uint64_t>> Pairs(static_cast<std::size_t>(Threads));
    std::atomic<std::size_t> Next{0};
    TWorkerCrew Crew;
    const auto Work = [&](int t) {
      for (std::size_t k; !Crew.Stopped() && (k = Next.fetch_add(1)) < Ranges.size();)
        Tabulate(Ranges[k], Pairs[static_cast<std::size_t>(t)]);
    };
    Crew.Start(Threads, Work);
    Work(0);
    Crew.Join();
  }

  // Hexagonal ANG grids shift every second row (1, 3, 5, ...) by half a step.
  const bool Hex = !Map.square && Map.ncol_odd > 0 && Map.ncol_even > 0;
  const long double K = DiameterFactor(Map.stepX);
  std::vector<TGrainRow> Out;
  Out.reserve(Grains);
  for (std::size_t g = 1; g < Count; ++g) {
    const TGrainSums& s = Sums[g];
    if (s.Pixels == 0) continue;
    TGrainRow r;
    r.Grain = static_cast<std::int32_t>(g);
    r.Phase = s.Phase;
    r.Pixels = s.Pixels;
    const double n = static_cast<double>(s.Pixels);
    r.Area = n * Map.stepX * Map.stepY;
    r.Ecd = EquivalentDiameter(s.Pixels, K);
    const double Shift = Hex ? 0.5 * static_cast<double>(s.OddRows) : 0.0;
    r.CentroidX = (static_cast<double>(s.SumX) + Shift) / n * Map.stepX;
    r.CentroidY = static_cast<double>(s.SumY) / n * Map.stepY;
    r.Mean = s.Ref;
    r.Gos = s.MisSum / n;
    r.Neighbours = s.Neighbours;
    r.OnEdge = s.OnEdge;
    Out.push_back(r);
  }
  return Out;
}

namespace {

constexpr const char* kCsvHeader =
    "grain,phase,pixels,area,ecd,centroid_x,centroid_y,phi1,Phi,phi2,gos,neighbours,on_edge";

void AppendReal(std::string& s, long double v) {
  s += ',';
  AppendGeneral(s, v, 15, 3, '.');  // the statistics files' form
}

void AppendCsvLine(std::string& s, const TEBSDMap& Map, const TGrainRow& r) {
  AppendInt(s, r.Grain);
  s += ',';
  if (r.Phase > 0 && static_cast<std::size_t>(r.Phase) <= Map.ListPhase.size() &&
      Map.ListPhase[static_cast<std::size_t>(r.Phase) - 1])
    AppendCsvField(s, Map.ListPhase[static_cast<std::size_t>(r.Phase) - 1]->Name);
  s += ',';
  AppendInt(s, r.Pixels);
  TEulAng E;
  QuatToEuler(r.Mean, E, true);
  AppendReal(s, r.Area);
  AppendReal(s, r.Ecd);
  AppendReal(s, r.CentroidX);
  AppendReal(s, r.CentroidY);
  AppendReal(s, E[0]);
  AppendReal(s, E[1]);
  AppendReal(s, E[2]);
  AppendReal(s, r.Gos * RadToDegL);
  s += ',';
  AppendInt(s, r.Neighbours);
  s += r.OnEdge ? ",1\r\n" : ",0\r\n";
}

}  // namespace

std::string GrainTableCsv(const TEBSDMap& Map, const std::vector<TGrainRow>& Rows) {
  std::string s = std::string(kCsvHeader) + "\r\n";
  for (const TGrainRow& r : Rows) AppendCsvLine(s, Map, r);
  return s;
}

void WriteGrainTableCsv(const std::string& Path, const TEBSDMap& Map,
                        const std::vector<TGrainRow>& Rows) {
  TFileWriter File(Path, TFileWriter::Mode::Replace);
  File.WriteLine(kCsvHeader);
  // On this thread alone: on the 2-core development machine a second
  // thread formatting beside it saved a third of the wall time but nearly
  // doubled the CPU time of the extended-precision decimal forms.
  std::string Lines;
  for (const TGrainRow& r : Rows) {
    AppendCsvLine(Lines, Map, r);
    if (Lines.size() >= (1u << 16)) {
      File.Write(Lines);
      Lines.clear();
    }
  }
  File.Write(Lines);
  File.Commit();
}

}  // namespace tavrix
