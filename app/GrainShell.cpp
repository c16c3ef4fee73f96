#include "app/GrainShell.h"

#include <chrono>
#include <cmath>

#include "app/StatisticsText.h"
#include "orientation/Quat.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"

namespace tavrix {

namespace {

// Clears fBusy on every way out of a run.
class TBusyScope {
 public:
  explicit TBusyScope(bool& busy) : fBusy(busy) { fBusy = true; }
  ~TBusyScope() { fBusy = false; }

 private:
  bool& fBusy;
};

std::uint8_t ColourByte(double v) {
  // Halves go to the even neighbour, as every display rounding does.
  return static_cast<std::uint8_t>(std::nearbyint(v));
}

}  // namespace

double ThresholdRadians(const std::string& Text, char DecimalSeparator) {
  // Straight to extended precision: a double first would round the text
  // twice, and about one text in four would end one unit off in radians.
  const long double degrees = StrToExtended(Text, DecimalSeparator);
  return static_cast<double>(degrees * DegToRadL);
}

TStatisticsFiles StatisticsFileNames(const std::string& MapFilename, double MisAngle,
                                     double MisComplAngle, char DecimalSeparator) {
  const std::string base =
      MapFilename.size() > 4 ? MapFilename.substr(0, MapFilename.size() - 4) : std::string();
  const std::string a = FormatFileNameNumber(MisAngle * RadToDegL, DecimalSeparator);
  const std::string b = FormatFileNameNumber(MisComplAngle * RadToDegL, DecimalSeparator);
  return {base + "_GrainStat_" + a + "_" + b + ".txt", base + "_MisStat_" + a + "_" + b + ".txt"};
}

TColourRandom TColourRandom::FromClock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return TColourRandom(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

double TColourRandom::Next() {
  // splitmix64: small, fast, and the same everywhere.
  std::uint64_t z = (fState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void TGrainShell::SetColourSeed(std::optional<std::uint64_t> Seed) {
  if (Seed)
    fSeeded.emplace(*Seed);
  else
    fSeeded.reset();
}

bool TGrainShell::Load(const std::string& Path, TWindowHandle handle) {
  return EBSDMap.Read(Path, handle, true, true);
}

void TGrainShell::CountGrainPixel(std::int32_t, std::int32_t, std::int32_t GrainNo) {
  if (GrainNo < 0) return;
  if (static_cast<std::size_t>(GrainNo) >= GrainSize.size())
    GrainSize.resize(static_cast<std::size_t>(GrainNo) + 1, 0);
  ++GrainSize[GrainNo];
}

void TGrainShell::WriteBoundaryLine(std::int32_t X1, std::int32_t Y1, std::int32_t X2,
                                    std::int32_t Y2, std::int32_t, std::int32_t GrainNo) {
  fLine.clear();
  const std::int32_t i2 = EBSDMap.GetIndex(X2, Y2);
  if (AppendBoundaryLine(fLine, EBSDMap, X1, Y1, i2, GrainNo, GrainID[i2], fSeparator))
    fMisStatFile->WriteLine(fLine);
}

std::optional<std::int32_t> TGrainShell::DetectionRun(const std::string& Edit1,
                                                      const std::string& Edit2,
                                                      char DecimalSeparator, TWindowHandle handle,
                                                      TShellView& View) {
  if (fBusy) return std::nullopt;
  TBusyScope busy(fBusy);

  const double MisAngle = ThresholdRadians(Edit1, DecimalSeparator);
  const double MisComplAngle = ThresholdRadians(Edit2, DecimalSeparator);
  View.SetStatus("Detect Grains");

  fSeparator = DecimalSeparator;
  fFiles = StatisticsFileNames(EBSDMap.filename, MisAngle, MisComplAngle, DecimalSeparator);
  TFileWriter grainStat(fFiles.GrainStat, TFileWriter::Mode::Direct);
  fMisStatFile.reset();
  fMisStatFile.emplace(fFiles.MisStat, TFileWriter::Mode::Direct);
  struct TCloseMisStat {
    std::optional<TFileWriter>& file;
    ~TCloseMisStat() { file.reset(); }
  } closeMisStat{fMisStatFile};

  grainStat.WriteLine(kGrainStatHeader);
  fMisStatFile->WriteLine(kMisStatHeader);

  GrainSize.clear();
  EBSDMap.DetectGrain(
      MisAngle, MisComplAngle, GrainID, 1,
      [this](std::int32_t X, std::int32_t Y, std::int32_t GrainNo) {
        CountGrainPixel(X, Y, GrainNo);
      },
      [this](std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
             std::int32_t Direction,
             std::int32_t GrainNo) { WriteBoundaryLine(X1, Y1, X2, Y2, Direction, GrainNo); },
      handle);

  View.SetProgress(0);
  View.SetStatus("Calculate ");
  const long double K = DiameterFactor(EBSDMap.stepX);
  const std::int32_t n = GrainSize.empty() ? 0 : static_cast<std::int32_t>(GrainSize.size() - 1);
  for (std::int32_t i = 1; i <= n; ++i) {
    fLine.clear();
    AppendGrainLine(fLine, i, GrainSize[i], K, DecimalSeparator);
    grainStat.WriteLine(fLine);
  }

  GrainBitmap.emplace(EBSDMap.XCells, EBSDMap.YCells);
  Paint(View);

  grainStat.Commit();
  fMisStatFile->Commit();
  View.SetStatus(std::to_string(n) + " Grains detected");
  View.SetProgress(0);
  OpenDocument(fFiles.MisStat);
  OpenDocument(fFiles.GrainStat);
  return n;
}

bool TGrainShell::Colouring(TShellView& View) {
  if (fBusy) return false;
  TBusyScope busy(fBusy);
  Paint(View);
  return true;
}

void TGrainShell::Paint(TShellView& View) {
  if (!GrainBitmap || GrainBitmap->IsEmpty()) return;
  TPicture& picture = *GrainBitmap;
  const std::size_t tables = GrainSize.size();
  // Entry 0 belongs to no grain; it is there even when there are no grains.
  const std::size_t slots = tables > 0 ? tables : 1;
  std::vector<double> red(slots, 0.0), green(slots, 0.0), blue(slots, 0.0);
  TColourRandom clock = TColourRandom::FromClock();
  TColourRandom& random = fSeeded ? *fSeeded : clock;

  const TEBSDMap& map = EBSDMap;
  const std::size_t N = static_cast<std::size_t>(map.PixelCount());
  const bool haveBC = map.BC.size() == N;
  int lo = 255, hi = 0;
  if (View.BandContrastTicked() && haveBC) {
    for (std::size_t i = 0; i < N; ++i) {
      const int bc = map.BC[i];
      if (bc == 0) continue;
      if (bc > hi) hi = bc;
      if (bc < lo) lo = bc;
    }
  }

  for (std::size_t g = 1; g < tables; ++g) {
    const double r = random.Next(), gr = random.Next(), b = random.Next();
    double m = r;
    if (gr > m) m = gr;
    if (b > m) m = b;
    if (m == 0.0) {  // three zero draws: a grey grain rather than a division by zero
      red[g] = green[g] = blue[g] = 255.0;
      continue;
    }
    // The largest component becomes exactly 255 and the others keep their
    // ratio to it.
    const long double scale = static_cast<long double>(m) / 255.0L;
    red[g] = static_cast<double>(r / scale);
    green[g] = static_cast<double>(gr / scale);
    blue[g] = static_cast<double>(b / scale);
  }

  std::uint8_t* px = picture.Pixels.data();
  std::size_t i = 0;
  for (std::int32_t y = 0; y < map.YCells; ++y) {
    View.SetProgress(static_cast<int>(static_cast<std::int64_t>(y) * 100 / map.YCells));
    ProcessMessages();
    // The check box can only change while messages are processed, so reading
    // it once per row sees every change a per-pixel read would see.
    const bool ticked = View.BandContrastTicked();
    for (std::int32_t x = 0; x < map.XCells; ++x, ++i, px += 3) {
      if (map.PhaseID[i] == 0) {
        px[0] = px[1] = px[2] = 0;
        continue;
      }
      // A run stopped by an error leaves some pixels without a grain.
      std::int32_t g = i < GrainID.size() ? GrainID[i] : 0;
      if (g < 0 || static_cast<std::size_t>(g) >= tables) g = 0;
      const double c[3] = {red[g], green[g], blue[g]};
      if (ticked) {
        const int bc = haveBC ? map.BC[i] : 0;
        double s;
        if (hi >= lo && bc < lo)
          s = 0;  // a pixel without contrast on a map that has some
        else if (hi == lo)
          s = 255;  // one contrast value only: nothing to scale
        else
          s = std::nearbyint(static_cast<double>((bc - lo) * 255) / static_cast<double>(hi - lo));
        for (int k = 0; k < 3; ++k) px[k] = ColourByte(c[k] / 2 + s / 2);
      } else {
        for (int k = 0; k < 3; ++k) px[k] = ColourByte(c[k]);
      }
    }
  }
  View.ShowPicture(picture);
  View.SetProgress(0);
}

void TGrainShell::WheelDown() {
  Zoom = static_cast<double>(static_cast<long double>(Zoom) * 0.9L);
  if (Zoom < 0.1) Zoom = 0.1;
}

void TGrainShell::WheelUp() {
  Zoom = static_cast<double>(static_cast<long double>(Zoom) * 1.1L);
  if (Zoom > 10.0) Zoom = 10.0;
}

void TGrainShell::RedrawSize(std::int32_t& W, std::int32_t& H) const {
  const long double z = Zoom;
  W = static_cast<std::int32_t>(std::nearbyint(EBSDMap.XCells * z));
  H = static_cast<std::int32_t>(std::nearbyint(EBSDMap.YCells * z));
}

TPicture TGrainShell::Redraw() const {
  std::int32_t W, H;
  RedrawSize(W, H);
  TPicture out(W, H);
  if (!GrainBitmap || GrainBitmap->IsEmpty() || W <= 0 || H <= 0) {
    std::fill(out.Pixels.begin(), out.Pixels.end(), 0xFF);  // blank: white
    return out;
  }
  const TPicture& src = *GrainBitmap;
  std::vector<std::int32_t> column(W);
  for (std::int32_t x = 0; x < W; ++x) column[x] = ZoomSource(x, src.Width, W);
  for (std::int32_t y = 0; y < H; ++y) {
    const std::int32_t sy = ZoomSource(y, src.Height, H);
    const std::uint8_t* srow = src.Pixels.data() + static_cast<std::size_t>(sy) * src.Width * 3;
    std::uint8_t* drow = out.Pixels.data() + static_cast<std::size_t>(y) * W * 3;
    for (std::int32_t x = 0; x < W; ++x) {
      const std::uint8_t* s = srow + static_cast<std::size_t>(column[x]) * 3;
      drow[x * 3] = s[0];
      drow[x * 3 + 1] = s[1];
      drow[x * 3 + 2] = s[2];
    }
  }
  return out;
}

}  // namespace tavrix
