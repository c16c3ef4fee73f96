// The desktop shell's logic without a toolkit: the one map of a session, the
// detection run that writes the two statistics files, the colouring of the
// grain map, and the zoom. The desktop app and the command line both drive
// it; what a window shows goes through TShellView.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/EBSDMap.h"
#include "pictures/Picture.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"

namespace tavrix {

// The window's side of the shell: the status label, the progress bar, the
// band-contrast check box and the picture control.
class TShellView {
 public:
  virtual ~TShellView() = default;
  virtual void SetStatus(const std::string& Text) = 0;
  virtual void SetProgress(int Position) = 0;
  virtual bool BandContrastTicked() const = 0;
  // The picture control becomes a copy of Picture, shown at its own size.
  virtual void ShowPicture(const TPicture& Picture) = 0;
};

// The statistics files of one run, next to the map:
// base_GrainStat_A_B.txt and base_MisStat_A_B.txt.
struct TStatisticsFiles {
  std::string GrainStat;
  std::string MisStat;
};

// Text of a threshold edit box (degrees, the user's decimal separator) to
// radians, multiplied in extended precision. Raises ConvertError.
double ThresholdRadians(const std::string& Text, char DecimalSeparator);

// The two file names for the map file MapFilename (its last four characters,
// the dot and extension, removed) and the thresholds in radians.
TStatisticsFiles StatisticsFileNames(const std::string& MapFilename, double MisAngle,
                                     double MisComplAngle, char DecimalSeparator);

// Random numbers for the grain colours: the same seed gives the same colours
// on every build and system.
class TColourRandom {
 public:
  explicit TColourRandom(std::uint64_t Seed) : fState(Seed) {}
  // Seeded from the clock.
  static TColourRandom FromClock();
  // Uniform in [0, 1), 53 random bits.
  double Next();

 private:
  std::uint64_t fState;
};

class TGrainShell {
 public:
  // The module state: the one map of the session and the last run's results.
  TEBSDMap EBSDMap;
  TGrainID GrainID;                     // empty until the first run
  std::vector<std::int32_t> GrainSize;  // pixels per grain; slot 0 unused
  std::optional<TPicture> GrainBitmap;  // absent until the first run
  double Zoom = 1.0;

  // Colours come from the clock unless a seed is given; a seeded shell draws
  // on from that seed, so successive colourings still differ.
  void SetColourSeed(std::optional<std::uint64_t> Seed);

  // Loads the map as the desktop does, band contrast and band slope asked
  // for. Returns Read's result.
  bool Load(const std::string& Path, TWindowHandle handle);

  // The "Detect" click. Converts both threshold texts (ConvertError before
  // anything is created or changed), writes both statistics files (FileError
  // when one cannot be created or written), detects with progress posted to
  // handle, colours the grain map, then opens the boundary file and the grain
  // file with the desktop. Returns the number of grains, or nothing when a
  // run is already under way (a nested click is refused).
  std::optional<std::int32_t> DetectionRun(const std::string& Edit1, const std::string& Edit2,
                                           char DecimalSeparator, TWindowHandle handle,
                                           TShellView& View);

  // The "re-Shuffle colors" click: new random grain colours painted into
  // GrainBitmap and shown at scale 1. Before any detection it paints
  // nothing. Returns false when refused because a run is under way.
  bool Colouring(TShellView& View);

  // Wheel steps: Zoom x 0.9 down to 0.1, x 1.1 up to 10.
  void WheelDown();
  void WheelUp();
  // GrainBitmap scaled by Zoom with nearest-neighbour sampling (whole rows
  // and columns repeated or dropped); a blank picture of that size when
  // there is no GrainBitmap yet.
  TPicture Redraw() const;
  // The size of Redraw's picture, without making it: XCells x Zoom and
  // YCells x Zoom, rounded halves to even.
  void RedrawSize(std::int32_t& W, std::int32_t& H) const;
  // The source row or column shown at position D of a picture of Src pixels
  // stretched to Dst pixels. A display may paint just the part it shows with
  // this rule and get Redraw's pixels.
  static std::int32_t ZoomSource(std::int64_t D, std::int32_t Src, std::int32_t Dst) {
    return static_cast<std::int32_t>(D * Src / Dst);
  }

  // True while a detection or colouring run is under way.
  bool Busy() const { return fBusy; }

  // The files of the last run.
  const TStatisticsFiles& LastFiles() const { return fFiles; }

  // The detection callbacks of a run (public for tests).
  void CountGrainPixel(std::int32_t X, std::int32_t Y, std::int32_t GrainNo);
  void WriteBoundaryLine(std::int32_t X1, std::int32_t Y1, std::int32_t X2, std::int32_t Y2,
                         std::int32_t Direction, std::int32_t GrainNo);

 private:
  void Paint(TShellView& View);

  bool fBusy = false;
  TStatisticsFiles fFiles;
  std::optional<TFileWriter> fMisStatFile;
  char fSeparator = '.';
  std::string fLine;  // reused for every boundary line
  std::optional<TColourRandom> fSeeded;
};

}  // namespace tavrix
