#include "map/AngText.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Errors.h"
#include "platform/TextUtil.h"

namespace tavrix::detail {

namespace {

// The power of ten of the leading digit of a decimal text that from_chars
// found out of range, enough to tell an underflow (negative) from an overflow.
std::int64_t DecimalMagnitude(const char* b, const char* e) {
  std::int64_t intDigits = 0;     // significant digits before the point
  std::int64_t leadingZeros = 0;  // zeros after the point before the first digit
  bool seenNonZero = false, afterPoint = false;
  const char* p = b;
  for (; p < e && (IsDigit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      afterPoint = true;
    } else if (!seenNonZero && *p == '0') {
      if (afterPoint) ++leadingZeros;
    } else {
      seenNonZero = true;
      if (!afterPoint) ++intDigits;
    }
  }
  std::int64_t exponent = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < e && IsDigit(*p); ++p)
      exponent = std::min<std::int64_t>(exponent * 10 + (*p - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return intDigits > 0 ? exponent + intDigits - 1 : exponent - leadingZeros - 1;
}

// The powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Bytes of an 8-byte word (read in memory order) that are neither a space
// nor a tab have their high bit set in the result, all others are 0.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
inline std::uint64_t NonBlankBytes(std::uint64_t v) {
  constexpr std::uint64_t low = 0x7F7F7F7F7F7F7F7Full;
  const auto nonZero = [](std::uint64_t x) { return (((x & low) + low) | x) & kHigh; };
  return nonZero(v ^ (kOnes * ' ')) & nonZero(v ^ (kOnes * '\t'));
}
inline std::uint64_t Load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The first byte at or after p that is not a blank (e when none); eight
// bytes at a time while eight remain.
inline const char* SkipBlanks(const char* p, const char* e) {
  if constexpr (kLittleEndian) {
    for (; e - p >= 8; p += 8)
      if (const std::uint64_t m = NonBlankBytes(Load8(p))) return p + std::countr_zero(m) / 8;
  }
  while (p < e && IsBlank(*p)) ++p;
  return p;
}

// The first blank at or after p (e when none).
inline const char* WordEnd(const char* p, const char* e) {
  if constexpr (kLittleEndian) {
    for (; e - p >= 8; p += 8)
      if (const std::uint64_t m = ~NonBlankBytes(Load8(p)) & kHigh)
        return p + std::countr_zero(m) / 8;
  }
  while (p < e && !IsBlank(*p)) ++p;
  return p;
}

// A word of the common form [sign] digits [. digits] that ends at e or at a
// blank, taken apart: its digits as the integer M (valid when Exact), the
// number of decimals and the sign. Exact: at most 19 digits, M at most
// 2^53 and at most 22 decimals, so that M / 10^decimals is the double
// nearest to the word. Returns false, moving nothing, for any other word.
struct TPlainDecimal {
  std::uint64_t M;
  int Decimals;
  bool Negative;
  bool Exact;
};
// Appends the digits from s on to m, moving s past them.
inline void AddDigits(const char*& s, const char* e, std::uint64_t& m) {
  unsigned digit;
  while (s < e && (digit = static_cast<unsigned char>(*s) - unsigned{'0'}) < 10) {
    m = m * 10 + digit;
    ++s;
  }
}

inline bool ScanPlainDecimal(const char*& p, const char* e, TPlainDecimal& d) {
  const char* s = p;
  d.Negative = false;
  if (s < e && (*s == '+' || *s == '-')) d.Negative = *s++ == '-';
  const char* b = s;
  std::uint64_t m = 0;
  AddDigits(s, e, m);
  const std::ptrdiff_t integerDigits = s - b;
  std::ptrdiff_t decimals = 0;
  if (s < e && *s == '.') {
    const char* f = ++s;
    AddDigits(s, e, m);
    decimals = s - f;
  }
  const std::ptrdiff_t digits = integerDigits + decimals;
  if (digits == 0 || (s < e && !IsBlank(*s))) return false;
  // Up to 19 digits cannot overflow M; leading zeros count, which only sends
  // rare texts the long way.
  d.M = m;
  d.Decimals = static_cast<int>(std::min<std::ptrdiff_t>(decimals, 1000));
  d.Exact = digits <= 19 && m <= (std::uint64_t{1} << 53) && decimals <= 22;
  p = s;
  return true;
}

// The value of the first K (1..7) bytes of v (read in memory order on a
// little-endian machine), all decimal digits; the other bytes are ignored. The digits are moved to
// the top of the word behind 8 - K '0's and combined in three steps of pairs.
inline std::uint64_t DigitsValue(std::uint64_t v, int K) {
  v = (v << (8 * (8 - K))) | ((kOnes * '0') >> (8 * K));
  v -= kOnes * '0';
  v = v * 10 + (v >> 8);  // pairs in the even bytes
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  return v;
}

constexpr std::uint64_t kIntPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The classes of 16 bytes, one bit per byte in memory order.
struct TByteClasses {
  std::uint16_t Blank, Point, Digit;
};
inline TByteClasses ClassesOf16(const char* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i blank =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
  const __m128i point = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(9)), t);  // t <= 9
  return {static_cast<std::uint16_t>(_mm_movemask_epi8(blank)),
          static_cast<std::uint16_t>(_mm_movemask_epi8(point)),
          static_cast<std::uint16_t>(_mm_movemask_epi8(digit))};
#else
  TByteClasses c{0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    const auto bit = static_cast<std::uint16_t>(1u << i);
    if (IsBlank(p[i])) c.Blank |= bit;
    if (p[i] == '.') c.Point |= bit;
    if (IsDigit(p[i])) c.Digit |= bit;
  }
  return c;
#endif
}

inline double PlainDecimalValue(const TPlainDecimal& d) {
  double x = static_cast<double>(d.M);
  if (d.Decimals > 0) x /= kExactPowersOfTen[d.Decimals];
  return d.Negative ? -x : x;
}

// Parses the number that starts at p and ends at e or at a blank, and moves p
// past it. from_chars stops at the first character that cannot continue a
// number, so a word is a number exactly when it stops at the word's end.
bool ParseRealAt(const char*& p, const char* e, double& Value) {
  const char* b = p;
  bool negative = false;
  if (b < e && (*b == '+' || *b == '-')) negative = *b++ == '-';
  // from_chars also takes "inf", "nan" and a leading '-', none of which is a
  // number here.
  if (b == e || !(IsDigit(*b) || *b == '.')) return false;
  TPlainDecimal plain;
  const char* s = p;
  if (ScanPlainDecimal(s, e, plain) && plain.Exact) {
    Value = PlainDecimalValue(plain);
    p = s;
    return true;
  }
  double x = 0;
  const auto [end, ec] = std::from_chars(b, e, x, std::chars_format::general);
  if (end != e && !IsBlank(*end)) return false;
  if (ec == std::errc::result_out_of_range) {
    if (DecimalMagnitude(b, end) >= 0) return false;
    x = 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  Value = negative ? -x : x;
  p = end;
  return true;
}

}  // namespace

TLineReader::TLineReader(std::string Path, std::size_t Chunk, std::size_t MaxLine)
    : fPath(std::move(Path)), fMaxLine(std::max<std::size_t>(MaxLine, 2)) {
  fFile = std::fopen(fPath.c_str(), "rb");
  if (!fFile) throw FileError(fPath, 0, "cannot open the file: " + SystemErrorText(errno));
  // The buffer below is the only one: stdio's own would copy every byte once more.
  std::setvbuf(fFile, nullptr, _IONBF, 0);
  fCap = std::clamp<std::size_t>(Chunk, 2, fMaxLine);
  fBuf = std::make_unique_for_overwrite<char[]>(fCap);
}

TLineReader::TLineReader(std::string Path, TStart Start) : TLineReader(std::move(Path)) {
  if (::fseeko(fFile, static_cast<off_t>(Start.Offset), SEEK_SET) != 0)
    throw FileError(fPath, Start.Line, "cannot read the file: " + SystemErrorText(errno));
  fBase = Start.Offset;
  fLine = Start.Line - 1;
}

TLineReader::~TLineReader() {
  Close();
}

void TLineReader::Close() {
  if (fFile) std::fclose(fFile);
  fFile = nullptr;
  fEof = true;
  fPos = fEnd = fScanned = 0;
  fLFKnown = false;
}

void TLineReader::Refill() {
  fLFKnown = false;
  const std::size_t keep = fEnd - fPos;
  if (keep == fCap) {
    if (fCap >= fMaxLine)
      throw FileError(fPath, fLine + 1,
                      "expected a line of at most " + std::to_string(fMaxLine) + " characters");
    const std::size_t cap = std::min(fCap * 2, fMaxLine);
    auto buf = std::make_unique_for_overwrite<char[]>(cap);
    std::memcpy(buf.get(), fBuf.get() + fPos, keep);
    fBuf = std::move(buf);
    fCap = cap;
  } else if (fPos > 0 && keep > 0) {
    std::memmove(fBuf.get(), fBuf.get() + fPos, keep);
  }
  fBase += static_cast<std::int64_t>(fPos);
  fPos = 0;
  fEnd = keep;
  const std::size_t n = std::fread(fBuf.get() + fEnd, 1, fCap - fEnd, fFile);
  if (n == 0) {
    if (std::ferror(fFile))
      throw FileError(fPath, fLine + 1, "cannot read the file: " + SystemErrorText(errno));
    fEof = true;
  }
  fEnd += n;
}

std::int64_t TLineReader::FileSize() const {
  struct stat st;
  if (!fFile || ::fstat(::fileno(fFile), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool TLineReader::Next(std::string_view& Line) {
  for (;;) {
    char* buf = fBuf.get();
    if (!fFile && fPos == fEnd) return false;
    if (!fLFKnown) {
      // Remember the next LF, so that a file of lone CR line ends does not
      // search the whole buffer for an LF on every line.
      const void* lf = std::memchr(buf + fPos, '\n', fEnd - fPos);
      fNextLF = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf) : fEnd;
      fLFKnown = true;
    }
    const std::size_t from = fPos + fScanned;
    const void* cr = from < fNextLF ? std::memchr(buf + from, '\r', fNextLF - from) : nullptr;
    const std::size_t stop =
        cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buf) : fNextLF;
    if (stop < fEnd) {
      std::size_t after = stop + 1;
      if (buf[stop] == '\r') {
        if (after == fEnd && !fEof) {  // CR LF may straddle two reads
          fScanned = stop - fPos;
          Refill();
          continue;
        }
        if (after < fEnd && buf[after] == '\n') ++after;
      }
      Line = std::string_view(buf + fPos, stop - fPos);
      fLineOffset = fBase + static_cast<std::int64_t>(fPos);
      fPos = after;
      fScanned = 0;
      if (fPos > fNextLF) fLFKnown = false;
      ++fLine;
      return true;
    }
    if (fEof) {
      if (fPos == fEnd) return false;
      Line = std::string_view(buf + fPos, fEnd - fPos);
      fLineOffset = fBase + static_cast<std::int64_t>(fPos);
      fPos = fEnd;
      fScanned = 0;
      ++fLine;
      return true;
    }
    fScanned = fEnd - fPos;
    Refill();
  }
}

int SplitWords(std::string_view Line, std::string_view* Words, int MaxWords) {
  const char* p = Line.data();
  const char* e = p + Line.size();
  int n = 0;
  while (n < MaxWords) {
    while (p < e && IsBlank(*p)) ++p;
    if (p == e) break;
    const char* s = p;
    while (p < e && !IsBlank(*p)) ++p;
    Words[n++] = std::string_view(s, static_cast<std::size_t>(p - s));
  }
  return n;
}

void SplitAllWords(std::string_view Line, std::vector<std::string_view>& Words) {
  Words.clear();
  const char* p = Line.data();
  const char* e = p + Line.size();
  for (;;) {
    while (p < e && IsBlank(*p)) ++p;
    if (p == e) break;
    const char* s = p;
    while (p < e && !IsBlank(*p)) ++p;
    Words.emplace_back(s, static_cast<std::size_t>(p - s));
  }
}

std::string_view FromPosition(std::string_view Line, std::size_t Position) {
  if (Position == 0 || Position > Line.size()) return {};
  return TrimBlanks(Line.substr(Position - 1));
}

bool ParseReal(std::string_view Word, double& Value) {
  const char* p = Word.data();
  return ParseRealAt(p, p + Word.size(), Value) && p == Word.data() + Word.size();
}

bool IsRealWord(std::string_view Word) {
  // Below this many characters a plain decimal cannot leave the double range.
  constexpr std::size_t kSafeLength = 300;
  const char* p = Word.data();
  const char* e = p + Word.size();
  if (p < e && (*p == '+' || *p == '-')) ++p;
  bool digits = false, point = false;
  for (; p < e; ++p) {
    if (IsDigit(*p))
      digits = true;
    else if (*p == '.' && !point)
      point = true;
    else
      break;
  }
  if (!digits) return false;
  if (p == e && Word.size() < kSafeLength) return true;
  double ignored;
  return ParseReal(Word, ignored);
}

bool ParseDataWords(std::string_view Line, double (&Reals)[7], std::int32_t& Phase) {
  const char* p = Line.data();
  const char* e = p + Line.size();
  // The words of the common form are taken apart first and converted at
  // the end, so that their divisions overlap.
  TPlainDecimal plain[7];
  for (int j = 0; j < 7; ++j) {
    p = SkipBlanks(p, e);
    const char* word = p;
    if (ScanPlainDecimal(p, e, plain[j])) {
      if (plain[j].Exact || ((j == 3 || j == 4) && p - word < 300)) continue;
      p = word;  // from_chars decides
    }
    plain[j].Exact = false;
    if (j == 3 || j == 4) {
      const char* end = WordEnd(p, e);
      if (!IsRealWord(std::string_view(p, static_cast<std::size_t>(end - p)))) return false;
      p = end;
    } else if (!ParseRealAt(p, e, Reals[j])) {
      return false;
    }
  }
  p = SkipBlanks(p, e);
  const char* end = WordEnd(p, e);
  if (!ParseInt(std::string_view(p, static_cast<std::size_t>(end - p)), Phase)) return false;
  for (const int j : {0, 1, 2, 5, 6})
    if (plain[j].Exact) Reals[j] = PlainDecimalValue(plain[j]);
  return true;
}

bool TDataLineParser::Parse(std::string_view Line, const char* Readable, double (&Reals)[7],
                            std::int32_t& Phase) {
  const char* l = Line.data();
  // The blocks are loaded whole, and a word's digits 8 bytes at a time.
  if (kLittleEndian && fCount > 0 && Readable - l >= 16 * fBlocks + 8) {
    std::uint16_t blank[kBlocks], point[kBlocks], digit[kBlocks];
    for (int b = 0; b < fBlocks; ++b) {
      const TByteClasses c = ClassesOf16(l + 16 * b);
      blank[b] = c.Blank;
      point[b] = c.Point;
      digit[b] = c.Digit;
    }
    for (int k = 0; k < fCount; ++k) {
      const int n = k == 0 ? fLast : (k == fLast ? 0 : k);
      const TLayout& layout = fLayouts[n];
      if (Fits(layout, Line, blank, point, digit) && ReadAs(layout, l, Reals, Phase)) {
        fLast = n;
        ++fHits;
        ++fByLayout;
        return true;
      }
    }
  }
  if (!ParseDataWords(Line, Reals, Phase)) return false;
  // A file without steady layouts would learn on every line: when no layout
  // served a line since the last was learnt, only every 16th line is.
  ++fMisses;
  if (fCount < kLayouts || fHits > 0 || fMisses % 16 == 0) {
    // Learnt aside: a line that makes no layout leaves the slot's own intact.
    TLayout learnt;
    if (Learn(Line, learnt)) {
      fLayouts[fNext] = learnt;
      fLast = fNext;
      fNext = (fNext + 1) % kLayouts;
      fCount = std::min(fCount + 1, kLayouts);
      fBlocks = 0;
      for (int k = 0; k < fCount; ++k) fBlocks = std::max(fBlocks, fLayouts[k].Blocks);
    }
    fHits = 0;
  }
  return true;
}

bool TDataLineParser::Fits(const TLayout& Layout, std::string_view Line, const std::uint16_t* Blank,
                           const std::uint16_t* Point, const std::uint16_t* Digit) {
  const auto size = static_cast<std::ptrdiff_t>(Line.size());
  if (size < Layout.Length || (size > Layout.Length && !IsBlank(Line[Layout.Length]))) return false;
  unsigned differ = 0;
  for (int b = 0; b < Layout.Blocks; ++b)
    differ |= ((Blank[b] ^ Layout.Blank[b]) | (Point[b] ^ Layout.Point[b]) |
               (Digit[b] ^ Layout.Digit[b])) &
              Layout.Keep[b];
  return differ == 0;
}

bool TDataLineParser::Learn(std::string_view Line, TLayout& Layout) {
  const char* b = Line.data();
  const char* e = b + Line.size();
  const char* p = b;
  for (int j = 0; j < 8; ++j) {
    while (p < e && IsBlank(*p)) ++p;
    TWord& w = Layout.Words[j];
    w.Sign = p < e && (*p == '+' || *p == '-');
    if (w.Sign) ++p;
    const char* digits = p;
    while (p < e && IsDigit(*p)) ++p;
    const std::ptrdiff_t a = p - digits;
    std::ptrdiff_t f = 0;
    if (j < 7) {
      if (p == e || *p != '.') return false;  // the reals of a layout have their point
      const char* fraction = ++p;
      while (p < e && IsDigit(*p)) ++p;
      f = p - fraction;
    }
    if (a + f == 0 || a > 7 || f > 7 || (p < e && !IsBlank(*p)) || p - b > kMaxLength) return false;
    w.Start = static_cast<std::uint8_t>(digits - b);
    w.IntDigits = static_cast<std::uint8_t>(a);
    w.FracDigits = static_cast<std::uint8_t>(f);
  }
  Layout.Length = static_cast<int>(p - b);
  Layout.Blocks = (Layout.Length + 15) / 16;
  for (int k = 0; k < kBlocks; ++k)
    Layout.Blank[k] = Layout.Point[k] = Layout.Digit[k] = Layout.Keep[k] = 0;
  for (int i = 0; i < Layout.Length; ++i) {
    const auto bit = static_cast<std::uint16_t>(1u << (i % 16));
    Layout.Keep[i / 16] |= bit;
    if (IsBlank(b[i])) Layout.Blank[i / 16] |= bit;
    if (b[i] == '.') Layout.Point[i / 16] |= bit;
    if (IsDigit(b[i])) Layout.Digit[i / 16] |= bit;
  }
  return true;
}

bool TDataLineParser::ReadAs(const TLayout& Layout, const char* Line, double (&Reals)[7],
                             std::int32_t& Phase) {
  // Blanks, points and digits are where the layout has them, so each byte
  // left is where the layout has a sign; it must be one.
  bool negative[8];
  for (int j = 0; j < 8; ++j) {
    const TWord& w = Layout.Words[j];
    negative[j] = false;
    if (w.Sign) {
      const char c = Line[w.Start - 1];
      if (c != '+' && c != '-') return false;
      negative[j] = c == '-';
    }
  }
  for (const int j : {0, 1, 2, 5, 6}) {
    const TWord& w = Layout.Words[j];
    const int a = w.IntDigits, f = w.FracDigits;
    TPlainDecimal d;
    if (a + f <= 7) {
      // The word within one load: the point taken out, the digits read at once.
      const std::uint64_t v = Load8(Line + w.Start);
      const std::uint64_t below = (std::uint64_t{1} << (8 * a)) - 1;
      d.M = DigitsValue((v & below) | ((v >> 8) & ~below), a + f);
    } else {
      d.M = a > 0 ? DigitsValue(Load8(Line + w.Start), a) : 0;
      if (f > 0) d.M = d.M * kIntPowersOfTen[f] + DigitsValue(Load8(Line + w.Start + a + 1), f);
    }
    d.Decimals = f;
    d.Negative = negative[j];
    d.Exact = true;  // at most 14 digits
    Reals[j] = PlainDecimalValue(d);
  }
  // x and y are plain decimals, which is all that is asked of them.
  const TWord& w = Layout.Words[7];
  const auto v = static_cast<std::int32_t>(DigitsValue(Load8(Line + w.Start), w.IntDigits));
  Phase = negative[7] ? -v : v;
  return true;
}

bool ParseInt(std::string_view Word, std::int32_t& Value) {
  const char* p = Word.data();
  const char* e = p + Word.size();
  bool negative = false;
  if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == e) return false;
  std::int64_t v = 0;
  for (; p < e; ++p) {
    if (!IsDigit(*p)) return false;
    v = v * 10 + (*p - '0');
    if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return false;
  Value = static_cast<std::int32_t>(v);
  return true;
}

std::string Quoted(std::string_view Word) {
  constexpr std::size_t kShown = 40;
  std::string text(1, '\'');
  text.append(Word.substr(0, kShown));
  if (Word.size() > kShown) text.append("...");
  text.push_back('\'');
  return text;
}

}  // namespace tavrix::detail
