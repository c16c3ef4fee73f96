// TSL ANG text maps: the reader behind Read and the writer behind SaveAs.
//
// ANG files always use '.' as the decimal separator, whatever the user's
// locale, so every number here is read and written with '.'.
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "map/AngData.h"
#include "map/AngText.h"
#include "map/EBSDMap.h"
#include "map/LoadPipeline.h"
#include "map/LoadProgress.h"
#include "map/TslConventions.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"
#include "platform/TextUtil.h"

namespace tavrix {

namespace {

constexpr char kSep = '.';

using detail::AddPiOver6;
using detail::BandContrast;
using detail::FrameRotation;
using detail::kHexagonalLaue;

// A phase number takes one byte in every Channel 5 file, and no instrument
// writes more phases; a header with more blocks is damaged, and refusing it
// at once keeps the phases it would make from growing with the file.
constexpr std::size_t kMaxPhases = 255;

// "%Ws": Word right-aligned in at least Width characters, never cut.
void AppendPadded(std::string& Out, std::string_view Word, std::size_t Width) {
  if (Word.size() < Width) Out.append(Width - Word.size(), ' ');
  Out += Word;
}

// A header line kept for later: its text and 1-based line number.
struct THeaderLine {
  std::string Text;
  std::int64_t Line = 0;
  bool Found() const { return Line > 0; }
  void Keep(std::string_view text, std::int64_t line) {
    Text.assign(text);
    Line = line;
  }
};

struct TPhaseBlock {
  std::int32_t Number = 0;
  std::int64_t Line = 0;
  THeaderLine Name, Lattice;
};

// The grid lines of a header, by the reader's rule: the first "# GRID:" line
// and the two lines after it (the steps), the first "# NCOLS_ODD:" line and
// the two after it (NCOLS_EVEN, NROWS), the latter taken by position whatever
// they say. The writer reads a template's grid by the same rule, so that a
// header that repeats a grid line is read back as it was written.
struct TGridLines {
  THeaderLine Grid, StepX, StepY, NcolOdd, NcolEven, Rows;

  // Takes the next header line; false when it is none of the grid's.
  bool Take(std::string_view Line, std::int64_t No) {
    if (fOwedNext < 2) {
      fOwed[fOwedNext++]->Keep(Line, No);
      return true;
    }
    if (StartsWithText(Line, "# GRID:") && !Grid.Found()) {
      Grid.Keep(Line, No);
      Owe(StepX, StepY);
      return true;
    }
    if (StartsWithText(Line, "# NCOLS_ODD:") && !NcolOdd.Found()) {
      NcolOdd.Keep(Line, No);
      Owe(NcolEven, Rows);
      return true;
    }
    return false;
  }

  // Raises FileError when the header ended before the lines owed by position.
  void CheckComplete(const std::string& Path, std::int64_t NextLine) const {
    if (fOwedNext < 2)
      throw FileError(Path, NextLine,
                      fOwed[0] == &StepX
                          ? "expected the two step lines after \"# GRID:\" in the header"
                          : "expected the NCOLS_EVEN and NROWS lines after \"# NCOLS_ODD:\" in "
                            "the header");
  }

 private:
  void Owe(THeaderLine& First, THeaderLine& Second) {
    fOwed[0] = &First;
    fOwed[1] = &Second;
    fOwedNext = 0;
  }
  THeaderLine* fOwed[2] = {nullptr, nullptr};  // lines taken by position, in order
  int fOwedNext = 2;
};

std::int32_t HeaderInt(const std::string& path, std::string_view text, std::int64_t line,
                       std::size_t position, const std::string& what) {
  const std::string_view t = detail::FromPosition(text, position);
  try {
    return StrToInt(t);
  } catch (const ConvertError&) {
    throw FileError(path, line,
                    "expected " + what + ", an integer from position " + std::to_string(position) +
                        ", found " + detail::Quoted(t));
  }
}

double HeaderReal(const std::string& path, const THeaderLine& h, std::size_t position,
                  const std::string& what) {
  const std::string_view t = detail::FromPosition(h.Text, position);
  try {
    return StrToFloat(t, kSep);
  } catch (const ConvertError&) {
    throw FileError(path, h.Line,
                    "expected " + what + ", a number from position " + std::to_string(position) +
                        ", found " + detail::Quoted(t));
  }
}

// Row lengths that make a grid: both positive, differing by at most one.
void CheckColumns(const std::string& path, std::int64_t line, std::int32_t ncol_odd,
                  std::int32_t ncol_even) {
  if (ncol_odd <= 0 || ncol_even <= 0 ||
      std::abs(std::int64_t{ncol_odd} - std::int64_t{ncol_even}) > 1)
    throw FileError(path, line,
                    "expected positive row lengths NCOLS_ODD and NCOLS_EVEN that differ by at "
                    "most one, found " +
                        std::to_string(ncol_odd) + " and " + std::to_string(ncol_even));
}

// Every data line holds at least eight words: eight characters, the seven
// blanks between them and a line end of at least one byte, which only the
// last line of the file may lack. No valid file has fewer bytes after its
// header than this.
std::int64_t LeastDataBytes(std::int64_t DataLines) {
  return DataLines > 0 ? 16 * DataLines - 1 : 0;
}

// Below this many pixels a second thread costs more than it saves.
constexpr std::int64_t kConvertInParallelFrom = std::int64_t{1} << 16;

// Turns the Euler angles that the reader leaves in G[i] (phi1, Phi, phi2, 0)
// into FrameRotation * EulerToQuat(angles), row by row as the rows are
// parsed: on a second thread when asked and one can be had, else on the
// calling thread. Either way every pixel goes through the same two calls, so
// the stored orientations are the same bits.
class TOrientationConverter {
 public:
  TOrientationConverter(TEBSDMap& map, const TQuat& frame, bool parallel)
      : fMap(map), fFrame(frame) {
    if (!parallel || std::thread::hardware_concurrency() < 2) return;
    try {
      fWorker = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      // No second thread: convert on the calling thread.
    }
  }
  // Stops the worker when reading ends early (an exception).
  ~TOrientationConverter() {
    if (!fWorker.joinable()) return;
    fRowsParsed.store(kAbort, std::memory_order_release);
    fRowsParsed.notify_one();
    fWorker.join();
  }
  TOrientationConverter(const TOrientationConverter&) = delete;
  TOrientationConverter& operator=(const TOrientationConverter&) = delete;

  // Rows 0 .. Rows - 1 hold their angles.
  void RowsParsed(std::int32_t Rows) {
    if (fWorker.joinable()) {
      fRowsParsed.store(Rows, std::memory_order_release);
      fRowsParsed.notify_one();
    } else if (Rows > fConverted) {
      Convert(fConverted, Rows);
      fConverted = Rows;
    }
  }
  // Waits until every row is converted.
  void Finish() {
    if (fWorker.joinable()) fWorker.join();
  }

 private:
  static constexpr std::int32_t kAbort = -1;

  void Convert(std::int32_t y0, std::int32_t y1) {
    const std::int64_t X = fMap.XCells;
    for (std::int64_t i = y0 * X; i < y1 * X; ++i) {
      TQuat& g = fMap.G[static_cast<std::size_t>(i)];
      TQuat q;
      EulerToQuat({g[0], g[1], g[2]}, q, false);
      QuatMultiply(fFrame, q, g);
    }
  }
  void Work() {
    std::int32_t done = 0;
    while (done < fMap.YCells) {
      const std::int32_t ready = fRowsParsed.load(std::memory_order_acquire);
      if (ready == kAbort) return;
      if (ready == done) {
        fRowsParsed.wait(ready, std::memory_order_acquire);
        continue;
      }
      Convert(done, ready);
      done = ready;
    }
  }

  TEBSDMap& fMap;
  const TQuat fFrame;
  std::thread fWorker;
  std::atomic<std::int32_t> fRowsParsed{0};
  std::int32_t fConverted = 0;  // rows converted on the calling thread
};

constexpr const char* kWordNames[7] = {
    "phi1", "Phi", "phi2", "x", "y", "the image quality", "the confidence index"};

}  // namespace

namespace detail {

std::string TooFewDataLines(std::int64_t Needed, std::int32_t XCells, std::int32_t YCells,
                            std::int64_t Found) {
  return "expected " + std::to_string(Needed) + " data lines for the grid of " +
         std::to_string(XCells) + " x " + std::to_string(YCells) + " pixels, found " +
         std::to_string(Found);
}

void ThrowPhaseWord(const std::string& Path, std::int64_t Line, std::int32_t P,
                    std::int32_t PhaseWord) {
  throw FileError(Path, Line,
                  "expected the phase number -1, 0 or one of 1 to " + std::to_string(P) +
                      " (word 8), found " + std::to_string(PhaseWord));
}

void ExplainBadDataLine(TLineReader& in, std::string_view line, bool haveLine,
                        const std::string& tooFew) {
  const std::string& path = in.Path();
  std::string_view w[8];
  const int words = haveLine ? SplitWords(line, w, 8) : 0;
  const std::int64_t no = haveLine ? in.LineNumber() : in.LineNumber() + 1;
  if (words < 8) {
    // Blank lines up to the end of the file are a file that ends early, and
    // are reported as such.
    bool blankToEnd = true;
    for (bool more = haveLine; more && blankToEnd; more = in.Next(line))
      blankToEnd = TrimBlanks(line).empty();
    if (blankToEnd) throw FileError(path, no, tooFew);
    throw FileError(path, no,
                    "expected eight or more words (phi1 Phi phi2 x y IQ CI phase), found " +
                        std::to_string(words));
  }
  for (int j = 0; j < 7; ++j) {
    double value = 0;
    if (!ParseReal(w[j], value))
      throw FileError(path, no,
                      std::string("expected a number for ") + kWordNames[j] + " (word " +
                          std::to_string(j + 1) + "), found " + Quoted(w[j]));
  }
  throw FileError(path, no, "expected an integer phase number (word 8), found " + Quoted(w[7]));
}

}  // namespace detail

bool TEBSDMap::ReadAng(const TReadOptions& Options) {
  const std::string& path = filename;
  const TProgress& Progress = Options.Progress;
  const bool GetBC = Options.GetBC;
  detail::TLineReader in(path);
  const TQuat frame = FrameRotation();

  // ---- The header: the lines before the first one that does not start with
  // '#'. The lines after "# GRID:" and "# NCOLS_ODD:" are taken by position.
  std::vector<TPhaseBlock> blocks;
  TGridLines gridLines;
  const THeaderLine &grid = gridLines.Grid, &stepXLine = gridLines.StepX,
                    &stepYLine = gridLines.StepY, &ncolOddLine = gridLines.NcolOdd,
                    &ncolEvenLine = gridLines.NcolEven, &rowsLine = gridLines.Rows;
  std::string_view line;
  bool haveLine = false;
  std::int64_t headerBytes = 0;  // at least; a line end may be two bytes
  while (in.Next(line)) {
    if (line.empty() || line[0] != '#') {
      haveLine = true;
      break;
    }
    headerBytes += static_cast<std::int64_t>(line.size()) + 1;
    const std::int64_t no = in.LineNumber();
    if (gridLines.Take(line, no)) continue;
    std::int32_t number = 0;
    if (StartsWithText(line, "# Phase") &&
        detail::ParseInt(detail::FromPosition(line, 9), number)) {
      if (blocks.size() == kMaxPhases)
        throw FileError(path, no,
                        "expected at most " + std::to_string(kMaxPhases) + " phase blocks");
      blocks.push_back(TPhaseBlock{number, no, {}, {}});
    } else if (StartsWithText(line, "# MaterialName")) {
      if (!blocks.empty() && !blocks.back().Name.Found()) blocks.back().Name.Keep(line, no);
    } else if (StartsWithText(line, "# LatticeConstants")) {
      if (!blocks.empty() && !blocks.back().Lattice.Found()) blocks.back().Lattice.Keep(line, no);
    }
  }
  gridLines.CheckComplete(path, haveLine ? in.LineNumber() : in.LineNumber() + 1);

  // ---- Phases: blocks in any order, numbered 1..P.
  if (blocks.empty())
    throw FileError(path, 0, "expected a phase block (a \"# Phase n\" line) in the header");
  const std::int32_t P = static_cast<std::int32_t>(blocks.size());
  std::vector<bool> seen(static_cast<std::size_t>(P) + 1, false);
  for (const TPhaseBlock& b : blocks) {
    if (b.Number < 1 || b.Number > P || seen[static_cast<std::size_t>(b.Number)])
      throw FileError(path, b.Line,
                      "expected " + std::to_string(P) + " phase blocks numbered 1 to " +
                          std::to_string(P) + " each once, found phase " +
                          std::to_string(b.Number));
    seen[static_cast<std::size_t>(b.Number)] = true;
  }
  ListPhase.clear();
  ListPhase.resize(static_cast<std::size_t>(P));
  for (const TPhaseBlock& b : blocks) {
    const std::string n = std::to_string(b.Number);
    if (!b.Name.Found())
      throw FileError(path, b.Line,
                      "expected a \"# MaterialName\" line in the block of phase " + n);
    if (!b.Lattice.Found())
      throw FileError(path, b.Line,
                      "expected a \"# LatticeConstants\" line in the block of phase " + n);
    std::vector<std::string_view> words;
    detail::SplitAllWords(b.Lattice.Text, words);
    float lattice[6] = {};
    bool ok = words.size() >= 8;
    for (int k = 0; ok && k < 6; ++k) {
      try {
        lattice[k] = StrToSingle(words[static_cast<std::size_t>(k) + 2], kSep);
      } catch (const ConvertError&) {
        ok = false;
      }
    }
    if (!ok)
      throw FileError(path, b.Lattice.Line,
                      "expected six numbers a b c alpha beta gamma after \"# LatticeConstants\"");
    const std::string name = Cp1252ToUtf8(detail::FromPosition(b.Name.Text, 15));
    ListPhase[static_cast<std::size_t>(b.Number) - 1] = std::make_unique<TPhase>(
        name, lattice[0], lattice[1], lattice[2], lattice[3], lattice[4], lattice[5]);
  }

  // ---- Grid. An unknown grid type is no map of ours, not a broken file.
  if (!grid.Found()) throw FileError(path, 0, "expected a \"# GRID:\" line in the header");
  const std::string_view gridType = detail::FromPosition(grid.Text, 9);
  if (gridType == "SqrGrid")
    square = true;
  else if (gridType == "HexGrid")
    square = false;
  else
    throw UnsupportedGrid(
        path, grid.Line,
        "expected the grid type SqrGrid or HexGrid, found " + detail::Quoted(gridType));
  stepX = HeaderReal(path, stepXLine, 9, "the column step");
  stepY = HeaderReal(path, stepYLine, 9, "the row step");

  if (!ncolOddLine.Found())
    throw FileError(path, 0, "expected a \"# NCOLS_ODD:\" line in the header");
  const std::int32_t odd =
      HeaderInt(path, ncolOddLine.Text, ncolOddLine.Line, 13, "the number of pixels in odd rows");
  const std::int32_t even = HeaderInt(path, ncolEvenLine.Text, ncolEvenLine.Line, 14,
                                      "the number of pixels in even rows");
  const std::int32_t rows = HeaderInt(path, rowsLine.Text, rowsLine.Line, 9, "the number of rows");
  CheckColumns(path, ncolOddLine.Line, odd, even);
  const std::int32_t columns = odd > even ? odd : even;
  if (rows <= 0)
    throw FileError(path, rowsLine.Line,
                    "expected a positive number of rows, found " + std::to_string(rows));
  if (std::int64_t{columns} * rows + columns > std::numeric_limits<std::int32_t>::max())
    throw FileError(path, rowsLine.Line,
                    "expected at most 2^31 - 1 pixels, found " + std::to_string(columns) + " x " +
                        std::to_string(rows));
  // The grid is checked against the file before anything is sized from it:
  // a header that claims more pixels than the file can hold is refused at
  // once, whatever it claims.
  const std::int64_t linesNeeded = detail::DataLinesNeeded(square, odd, even, columns, rows);
  const std::int64_t fileSize = in.FileSize();
  if (fileSize >= 0 && LeastDataBytes(linesNeeded) > fileSize - headerBytes)
    throw FileError(path, rowsLine.Line,
                    "expected " + std::to_string(linesNeeded) + " data lines for the grid of " +
                        std::to_string(columns) + " x " + std::to_string(rows) +
                        " pixels, at least " + std::to_string(LeastDataBytes(linesNeeded)) +
                        " bytes, found " + std::to_string(fileSize - headerBytes) +
                        " bytes after the header");
  ncol_odd = odd;
  ncol_even = even;
  XCells = columns;
  YCells = rows;
  SetLengths(GetBC, false, Progress);

  // ---- Data, one line per pixel but the fillers of hexagonal grids.
  const std::vector<std::int32_t> laue = detail::LaueTable(*this);
  const std::int64_t N = PixelCount();
  if (fileSize >= 0 && !Options.StreamRead) {
    // A file on disk is read in chunks on every core, the neighbour pass
    // with it.
    detail::TAngData data;
    data.Path = path;
    data.Offset = haveLine ? in.LineOffset() : fileSize;
    data.FileSize = fileSize;
    data.FirstLine = haveLine ? in.LineNumber() : in.LineNumber() + 1;
    data.Needed = linesNeeded;
    data.P = P;
    data.Laue = laue.data();
    data.Frame = frame;
    data.GetBC = GetBC;
    in.Close();
    detail::ReadAngDataInChunks(*this, data, Progress, Options.Threads, Options.ChunkBytes);
    return true;
  }

  // A pipe: line by line on this thread.
  detail::TPixelProgress progress(Progress, N, 50, 0);
  std::int64_t dataLines = 0;
  double v[7];
  // The lines are parsed in file order on this thread, which keeps the
  // angles in G; turning them into orientations is the dearer half and runs
  // on a second thread, a few rows behind, for large maps.
  TOrientationConverter convert(*this, frame, N >= kConvertInParallelFrom);
  std::int64_t i = 0;
  for (std::int32_t y = 0; y < YCells; ++y) {
    convert.RowsParsed(y);
    Progress.CheckCancel();
    Progress.ProcessMessages();
    const bool shortRow = detail::InShortRow(square, ncol_odd, ncol_even, y);
    for (std::int32_t x = 0; x < XCells; ++x, ++i) {
      progress.At(i);
      Progress.ProcessMessages();
      const std::size_t k = static_cast<std::size_t>(i);
      if (shortRow && x == XCells - 1) {
        G[k] = G[k - 1];
        PhaseID[k] = PhaseID[k - 1];
        continue;
      }
      std::int32_t phaseWord = 0;
      if (!haveLine || !detail::ParseDataWords(line, v, phaseWord))
        detail::ExplainBadDataLine(in, line, haveLine,
                                   detail::TooFewDataLines(linesNeeded, XCells, YCells, dataLines));
      std::int32_t phase = 0;
      TEulAng angles;
      if (!detail::AngPoint(v, phaseWord, P, laue.data(), phase, angles))
        detail::ThrowPhaseWord(path, in.LineNumber(), P, phaseWord);
      PhaseID[k] = phase;
      if (GetBC) BC[k] = BandContrast(v[5]);
      G[k] = {angles[0], angles[1], angles[2], 0.0};
      ++dataLines;
      haveLine = in.Next(line);
    }
  }
  convert.RowsParsed(YCells);
  convert.Finish();
  return false;
}

TAngGrid TEBSDMap::WriteAng(const std::string& MyFilename, const std::string& templatePath,
                            const TProgress& Progress) const {
  const std::int64_t N = PixelCount();
  if (N <= 0 || PhaseID.size() != static_cast<std::size_t>(N) ||
      G.size() != static_cast<std::size_t>(N))
    throw Error("the map holds no pixels to write");

  detail::TLineReader in(templatePath);
  TFileWriter out(MyFilename, TFileWriter::Mode::Replace);
  TQuat toFile = FrameRotation();
  QuatInvert(toFile);

  // ---- Header, copied unchanged; the grid lines set the map's grid kind.
  TGridLines gridLines;
  std::string_view line;
  bool haveLine = false;
  while (in.Next(line)) {
    if (line.empty() || line[0] != '#') {
      haveLine = true;
      break;
    }
    out.WriteLine(line);
    gridLines.Take(line, in.LineNumber());
  }
  gridLines.CheckComplete(templatePath, haveLine ? in.LineNumber() : in.LineNumber() + 1);
  bool isSquare = square;
  if (gridLines.Grid.Found()) {
    const std::string_view type = detail::FromPosition(gridLines.Grid.Text, 9);
    if (type == "SqrGrid") isSquare = true;
    if (type == "HexGrid") isSquare = false;
  }
  std::int32_t odd = ncol_odd, even = ncol_even;
  const std::int64_t oddLine = gridLines.NcolOdd.Line;
  if (gridLines.NcolOdd.Found()) {
    odd = HeaderInt(templatePath, gridLines.NcolOdd.Text, oddLine, 13,
                    "the number of pixels in odd rows");
    even = HeaderInt(templatePath, gridLines.NcolEven.Text, gridLines.NcolEven.Line, 14,
                     "the number of pixels in even rows");
  }
  // A template of another grid would pair the map's pixels with the wrong
  // positions.
  CheckColumns(templatePath, oddLine, odd, even);
  if ((odd > even ? odd : even) != XCells)
    throw FileError(templatePath, oddLine,
                    "expected a template of " + std::to_string(XCells) + " columns like the map");
  const TAngGrid grid{isSquare, odd, even};

  // ---- Data.
  std::vector<std::string_view> words;
  std::string text;
  std::int64_t r = -1;
  const bool reporting = Progress.Reporting();
  for (std::int32_t y = 0; y < YCells; ++y) {
    Progress.CheckCancel();
    if (reporting && (r * 100) % N == 0) {
      const std::int64_t position = r * 100 / N;
      if (position >= 0) Progress.Post(static_cast<int>(position));
      Progress.ProcessMessages();
    }
    const bool shortRow = detail::InShortRow(grid.square, grid.ncol_odd, grid.ncol_even, y);
    for (std::int32_t x = 0; x < XCells; ++x) {
      ++r;
      if (shortRow && x == XCells - 1) continue;
      if (!haveLine)
        throw FileError(templatePath, in.LineNumber() + 1,
                        "expected a data line for the pixel in column " + std::to_string(x) +
                            ", row " + std::to_string(y) + " of the map");
      const std::size_t k = static_cast<std::size_t>(r);
      const std::int32_t phase = PhaseID[k];
      if (phase == 0) {
        out.WriteLine(line);
      } else {
        if (phase < 0 || static_cast<std::size_t>(phase) > ListPhase.size())
          throw Error("pixel " + std::to_string(r) + " has phase number " + std::to_string(phase) +
                      " but the map has " + std::to_string(ListPhase.size()) + " phases");
        detail::SplitAllWords(line, words);
        if (words.size() < 8 || words.size() == 9)
          throw FileError(templatePath, in.LineNumber(),
                          "expected eight, or ten or more, words on a data line, found " +
                              std::to_string(words.size()));
        TQuat q;
        QuatMultiply(toFile, G[k], q);
        TEulAng e;
        QuatToEuler(q, e, false);
        if (ListPhase[static_cast<std::size_t>(phase) - 1]->LaueGroup == kHexagonalLaue)
          e[2] = AddPiOver6(e[2]);
        // "%9.5f %9.5f %9.5f %12s %12s %6s %6s %2d %6s %6s", built in one
        // buffer that keeps its capacity from line to line.
        text.clear();
        for (int j = 0; j < 3; ++j) {
          AppendFixed(text, e[static_cast<std::size_t>(j)], 9, 5, kSep);
          text += ' ';
        }
        AppendPadded(text, words[3], 12);
        text += ' ';
        AppendPadded(text, words[4], 12);
        text += ' ';
        AppendPadded(text, words[5], 6);
        text += ' ';
        AppendPadded(text, words[6], 6);
        text += ' ';
        AppendInt(text, phase, 2);
        if (words.size() >= 10) {
          text += ' ';
          AppendPadded(text, words[8], 6);
          text += ' ';
          AppendPadded(text, words[9], 6);
          // Columns past the tenth (v6 and v7 files) are kept as they stood.
          for (std::size_t j = 10; j < words.size(); ++j) {
            text += ' ';
            text += words[j];
          }
        }
        out.WriteLine(text);
      }
      haveLine = in.Next(line);
    }
  }
  in.Close();
  out.Commit();
  return grid;
}

}  // namespace tavrix
