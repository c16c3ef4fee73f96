// Text plumbing of the ANG reader and writer: a chunked line reader, word
// splitting and the fast number parsing of data lines.
//
// Internal to map/; the tests use it directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::detail {

// Reads a file line by line through one buffer of bounded size, so that a
// file of any length is never held in memory. Lines end with CR LF, LF or CR;
// the returned line has no line end. A line longer than kMaxLine raises
// FileError: no line of a map file comes near it, and the buffer, and
// whatever a caller builds from one line, stay small on a damaged file.
class TLineReader {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

  // Opens Path for reading; raises FileError naming it when that fails.
  // Chunk and MaxLine may be made small to exercise the buffer's edges.
  explicit TLineReader(std::string Path, std::size_t Chunk = kChunk,
                       std::size_t MaxLine = kMaxLine);
  // Opens Path at the byte Offset, which must be the start of a line; that
  // line gets the number Line.
  struct TStart {
    std::int64_t Offset = 0;
    std::int64_t Line = 1;
  };
  TLineReader(std::string Path, TStart Start);
  ~TLineReader();
  TLineReader(const TLineReader&) = delete;
  TLineReader& operator=(const TLineReader&) = delete;

  // The next line, valid until the next call; false at the end of the file.
  bool Next(std::string_view& Line);

  // 1-based number of the line last returned (0 before the first).
  std::int64_t LineNumber() const { return fLine; }

  // The byte offset in the file of the line last returned.
  std::int64_t LineOffset() const { return fLineOffset; }

  // The size of the open file in bytes; -1 when it is not a regular file
  // (a pipe), whose size cannot be known in advance.
  std::int64_t FileSize() const;

  const std::string& Path() const { return fPath; }

  // Closes the file; Next then reports the end. Also done by the destructor.
  void Close();

 private:
  void Refill();

  std::string fPath;
  std::size_t fMaxLine;
  std::FILE* fFile = nullptr;
  std::unique_ptr<char[]> fBuf;
  std::size_t fCap = 0;
  std::size_t fPos = 0;      // start of the unread text
  std::size_t fEnd = 0;      // end of the text in the buffer
  std::size_t fScanned = 0;  // bytes after fPos known to hold no line end
  std::size_t fNextLF = 0;   // position of the next LF at or after fPos, or fEnd
  bool fLFKnown = false;     // whether fNextLF is up to date
  bool fEof = false;
  std::int64_t fLine = 0;
  std::int64_t fBase = 0;        // file offset of fBuf[0]
  std::int64_t fLineOffset = 0;  // file offset of the line last returned
};

// Splits Line into the runs of characters between spaces and tabs. Stores at
// most MaxWords of them in Words, stopping there, and returns how many it
// stored.
int SplitWords(std::string_view Line, std::string_view* Words, int MaxWords);

// All the words of Line, in Words (cleared first; keeps its capacity).
void SplitAllWords(std::string_view Line, std::vector<std::string_view>& Words);

// The text of Line from the 1-based character position Position on (empty
// when the line is shorter), trimmed as by TrimBlanks (platform/TextUtil.h).
std::string_view FromPosition(std::string_view Line, std::size_t Position);

// A real number with '.' as the decimal separator, by the rules of
// StrToFloat: an optional sign, digits with at most one '.', at least one
// digit, an optional exponent (e or E, an optional sign, digits). Nearest
// double; a value too small for a double gives a signed zero, one too large is
// not a number. No blanks (a word has none). False when Word is not such a
// number.
bool ParseReal(std::string_view Word, double& Value);

// Whether Word is a number by the rules of ParseReal, without converting it
// when no conversion is needed to know (no exponent, not hundreds of digits).
bool IsRealWord(std::string_view Word);

// The eight leading words of a data line read by the rules above: phi1, Phi,
// phi2, the image quality and the confidence index into Reals[0, 1, 2, 5, 6],
// x and y (Reals[3], Reals[4]) only checked, the phase number into Phase.
// False when the line has fewer than eight words or one of them is not a
// number of its kind; which one is for the caller to find out.
bool ParseDataWords(std::string_view Line, double (&Reals)[7], std::int32_t& Phase);

// ParseDataWords for the data lines of one file, fast when a line has the
// layout of an earlier one. TSL writes fixed-width columns, so the blanks,
// points, digits and signs of a line mostly sit where those of a recent line
// sat (a few layouts take turns, e.g. image qualities of two and of three
// digits): a line whose characters fall into the same classes at the same
// places as one of the remembered layouts is read at that layout's places,
// without scanning it word by word. Any other line is read by
// ParseDataWords and may become a layout. The results are always
// ParseDataWords' own, bit for bit.
class TDataLineParser {
 public:
  // Line as ParseDataWords takes it; the bytes from its start up to Readable
  // (at or after its end) may be read, and the result does not depend on
  // those after the line.
  bool Parse(std::string_view Line, const char* Readable, double (&Reals)[7], std::int32_t& Phase);
  // The lines so far that were read by a layout.
  std::uint64_t LinesByLayout() const { return fByLayout; }

 private:
  static constexpr int kMaxLength = 128;  // bytes of a layout, up to the end of the phase word
  static constexpr int kBlocks = kMaxLength / 16;
  static constexpr int kLayouts = 4;

  // Where one of the eight words lies: the sign (if any) just before Start,
  // IntDigits digits from Start, then (for the seven reals) a point and
  // FracDigits digits.
  struct TWord {
    std::uint8_t Start = 0;
    std::uint8_t IntDigits = 0;
    std::uint8_t FracDigits = 0;
    bool Sign = false;
  };
  struct TLayout {
    int Length = 0;  // bytes, up to the end of the phase word
    int Blocks = 0;  // 16-byte blocks that cover them
    // Per block, one bit per byte: blanks, points, digits; Keep has the bits
    // of the layout's bytes.
    std::uint16_t Blank[kBlocks] = {}, Point[kBlocks] = {}, Digit[kBlocks] = {}, Keep[kBlocks] = {};
    TWord Words[8];
  };

  // Whether the line, whose classes are those given, has Layout's.
  static bool Fits(const TLayout& Layout, std::string_view Line, const std::uint16_t* Blank,
                   const std::uint16_t* Point, const std::uint16_t* Digit);
  static bool Learn(std::string_view Line, TLayout& Layout);
  static bool ReadAs(const TLayout& Layout, const char* Line, double (&Reals)[7],
                     std::int32_t& Phase);

  TLayout fLayouts[kLayouts];
  int fCount = 0;             // layouts learnt
  int fNext = 0;              // the slot the next layout learnt takes, in turn
  int fLast = 0;              // the layout of the last line read by one, tried first
  int fBlocks = 0;            // the most blocks of any layout
  std::uint32_t fHits = 0;    // lines read by a layout since the last learnt
  std::uint32_t fMisses = 0;  // lines that fitted none
  std::uint64_t fByLayout = 0;
};

// An integer by the rules of StrToInt (optional sign, digits, 32-bit range).
bool ParseInt(std::string_view Word, std::int32_t& Value);

// Word shortened for an error message.
std::string Quoted(std::string_view Word);

}  // namespace tavrix::detail
