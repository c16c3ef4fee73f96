// The data lines of an ANG file: what the line-by-line reader and the
// chunked reader on every core share, so that both store the same bits and
// raise the same errors. Internal to map/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "map/AngText.h"
#include "map/EBSDMap.h"
#include "map/TslConventions.h"

namespace tavrix::detail {

// Whether row y of an ANG grid is one pixel short: its last pixel is a
// filler that repeats its left neighbour and has no data line.
inline bool InShortRow(bool square, std::int32_t ncol_odd, std::int32_t ncol_even, std::int64_t y) {
  if (square) return false;
  return y % 2 == 1 ? ncol_even < ncol_odd : ncol_odd < ncol_even;
}

// The data lines a grid needs: every pixel but the filler of each shorter
// row (rows 1, 3, 5 ... when NCOLS_EVEN is the smaller, rows 0, 2, 4 ...
// when NCOLS_ODD is).
inline std::int64_t DataLinesNeeded(bool square, std::int32_t ncol_odd, std::int32_t ncol_even,
                                    std::int32_t XCells, std::int32_t YCells) {
  std::int64_t shortRows = 0;
  if (!square && ncol_even < ncol_odd) shortRows = YCells / 2;
  if (!square && ncol_odd < ncol_even) shortRows = (YCells + 1) / 2;
  return std::int64_t{XCells} * YCells - shortRows;
}

// The error text of a file that ends after Found of the Needed data lines.
std::string TooFewDataLines(std::int64_t Needed, std::int32_t XCells, std::int32_t YCells,
                            std::int64_t Found);

// The phase and the Euler angles of one data point, from the words of its
// line as ParseDataWords leaves them (phi2 moved by pi/6 for a phase of
// group 9). Laue holds the Laue group of every phase number 1..P. False when
// the phase word names no phase of the file, which the caller raises with
// ThrowPhaseWord.
inline bool AngPoint(const double (&v)[7], std::int32_t PhaseWord, std::int32_t P,
                     const std::int32_t* Laue, std::int32_t& Phase, TEulAng& Angles) {
  const double d1 = v[0] - kFourPi, d2 = v[1] - kFourPi, d3 = v[2] - kFourPi;
  Phase = 0;
  if (!(d1 * d1 < 0.01 && d2 * d2 < 0.01 && d3 * d3 < 0.01)) {
    // The phase word is checked wherever it is read: -1, 0 or a phase that
    // exists. A single-phase file takes 0 and 1 as its phase, but a 2 there
    // names a phase the header does not have and is refused like any other;
    // points without an orientation (4 pi) are not checked.
    if (PhaseWord != -1 && (PhaseWord < 0 || PhaseWord > P)) return false;
    if (PhaseWord == -1 || v[5] < 0 || v[6] == -1)
      Phase = 0;
    else
      Phase = P == 1 ? 1 : PhaseWord;
  }
  Angles = {v[0], v[1], v[2]};
  if (Phase > 0 && Laue[Phase] == kHexagonalLaue) Angles[2] = AddPiOver6(Angles[2]);
  return true;
}

[[noreturn]] void ThrowPhaseWord(const std::string& Path, std::int64_t Line, std::int32_t P,
                                 std::int32_t PhaseWord);

// Raises the error for a data line that ParseDataWords refused (or for the
// missing line when haveLine is false), naming the first word at fault; in
// is the reader that returned Line. Blank lines up to the end of the file
// are a file that ends early, reported with TooFew.
[[noreturn]] void ExplainBadDataLine(TLineReader& in, std::string_view line, bool haveLine,
                                     const std::string& TooFew);

// Where the data lines of an ANG file are and what they are read into.
struct TAngData {
  std::string Path;
  std::int64_t Offset = 0;     // byte offset of the first data line
  std::int64_t FileSize = 0;   // bytes
  std::int64_t FirstLine = 0;  // line number of the first data line
  std::int64_t Needed = 0;     // data lines the grid needs
  std::int32_t P = 0;          // phases
  const std::int32_t* Laue = nullptr;
  TQuat Frame{};
  bool GetBC = false;
};

// Reads the data lines on several threads, chunk by chunk: each chunk's
// lines are parsed, turned into orientations and their neighbour
// misorientations computed while later chunks are still being read; reports
// come in pixel order from the calling thread. Every value equals that of
// the line-by-line reader, and so does every error (the first faulty line of
// the file, whichever chunk finds it). Threads 0 and ChunkBytes 0 are the
// reader's own choice.
void ReadAngDataInChunks(TEBSDMap& Map, const TAngData& Data, const TProgress& Progress,
                         int Threads, std::size_t ChunkBytes);

}  // namespace tavrix::detail
