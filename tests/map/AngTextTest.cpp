/*
 * Tests the ANG text helpers against simple reference rules. TLineReader is read with many buffer
 * sizes and must split CR, LF and CR LF ends like ReferenceLines, number lines from 1, grow for
 * long lines, and throw a FileError past its length limit or on a missing file. The word splitters
 * and FromPosition are checked on fixed strings. ParseReal and ParseInt must accept exactly the
 * words StrToFloat and StrToInt accept, with bit-identical results. TDataLineParser, which keeps
 * layouts across calls, must agree with ParseDataWords on real, edited and randomly mutated data
 * lines, whatever bytes follow the line.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "map/AngText.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using detail::TLineReader;

// Each view from Next is copied into a std::string at once, so the result does not rely on the
// reader's buffer after later calls. When numbers is given, LineNumber is recorded right after
// each line so it can be checked against the line's position.
std::vector<std::string> ReadAllLines(const std::string& path, std::size_t chunk,
                                      std::vector<std::int64_t>* numbers = nullptr) {
  TLineReader in(path, chunk);
  std::vector<std::string> lines;
  std::string_view line;
  while (in.Next(line)) {
    lines.emplace_back(line);
    if (numbers) numbers->push_back(in.LineNumber());
  }
  return lines;
}

// The lines of text split by the plain rule: CR LF, LF or CR end a line; a
// final line without an end still counts.
std::vector<std::string> ReferenceLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      // A CR directly followed by LF ends one line, not two, so the LF is skipped.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
    }
  }
  // A trailing line end adds no empty line: "a\r\n" gives {"a"}, while "a\n\n" gives {"a", ""}.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

TEST(LineReader, SplitsEveryKindOfLineEndAtEveryBufferBoundary) {
  test::TempDir dir;
  const std::string path = dir.File("lines.txt");
  // "dd\r\r\n\r\n" yields "dd" then two empty lines, since the lone CR and each CR LF each end a
  // line.
  const std::string fixed = "a\r\nbb\n\nccc\rdd\r\r\n\r\nlast line";
  // A fixed seed makes the random text the same on every run.
  std::mt19937 rng(7);
  std::string random;
  const char* pieces[] = {"\r\n", "\n", "\r", "x", "yy", " \t", "0123456789abcdef"};
  for (int k = 0; k < 3000; ++k) random += pieces[rng() % 7];
  // The variants cover a text ending in CR LF and an empty file, which must give no lines at all.
  for (const std::string& text : {fixed, random, fixed + "\r\n", std::string()}) {
    test::WriteBytes(path, text);
    const std::vector<std::string> expected = ReferenceLines(text);
    // Chunks from 2 bytes up split CR LF pairs and words across buffer refills; 1 MiB exceeds the
    // largest text (3000 pieces of at most 16 bytes), so that run reads it in one piece.
    for (std::size_t chunk : {2u, 3u, 7u, 64u, 1u << 20}) {
      std::vector<std::int64_t> numbers;
      EXPECT_EQ(ReadAllLines(path, chunk, &numbers), expected) << "chunk " << chunk;
      // Line numbers must run 1, 2, 3 with no gap or repeat at a boundary.
      for (std::size_t k = 0; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], std::int64_t(k) + 1);
    }
  }
}

TEST(LineReader, GrowsForLongLinesUpToItsLimit) {
  test::TempDir dir;
  const std::string path = dir.File("long.txt");
  const std::string longLine(1000, 'w');
  test::WriteBytes(path, "short\n" + longLine + "\nend");
  // A 1000-character line with 16-byte chunks must still come back whole.
  EXPECT_EQ(ReadAllLines(path, 16), (std::vector<std::string>{"short", longLine, "end"}));

  TLineReader in(path, 16, 256);
  std::string_view line;
  ASSERT_TRUE(in.Next(line));
  try {
    in.Next(line);
    FAIL() << "a line over the limit was accepted";
  } catch (const FileError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_NE(std::string(e.what()).find("at most 256 characters"), std::string::npos) << e.what();
  }
}

TEST(LineReader, AMissingFileIsAFileErrorNamingIt) {
  try {
    // Construction itself must throw when the file cannot be opened.
    TLineReader in("/no/such/folder/map.ang");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), "/no/such/folder/map.ang");
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos);
  }
}

TEST(AngWords, WordsAreRunsBetweenSpacesAndTabs) {
  std::string_view w[4];
  // The count is capped by the last argument: six words with room for four give 4, and a line of
  // blanks gives 0.
  EXPECT_EQ(detail::SplitWords(" \t 1.5\t\t-2  x \t", w, 4), 3);
  EXPECT_EQ(w[0], "1.5");
  EXPECT_EQ(w[1], "-2");
  EXPECT_EQ(w[2], "x");
  EXPECT_EQ(detail::SplitWords("a b c d e f", w, 4), 4);
  EXPECT_EQ(w[3], "d");
  EXPECT_EQ(detail::SplitWords(" \t ", w, 4), 0);

  std::vector<std::string_view> all;
  detail::SplitAllWords("  1 2 3 4 5 6 7 8 9 10 11 ", all);
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all[10], "11");
}

TEST(AngWords, PositionsCountFromOneAndBlanksAroundAreIgnored) {
  // Positions count from 1: "# GRID: " is 8 characters, so position 9 is the 'S'. In "#
  // GRID:SqrGrid" position 9 is 'q', giving "qrGrid". The 7-character "# GRID:" has no position 9,
  // so the result is empty. For "# MaterialName" (14 characters), position 15 lands on blanks that
  // are skipped.
  EXPECT_EQ(detail::FromPosition("# GRID: SqrGrid \t", 9), "SqrGrid");
  EXPECT_EQ(detail::FromPosition("# GRID:SqrGrid", 9), "qrGrid");
  EXPECT_EQ(detail::FromPosition("# GRID:", 9), "");
  EXPECT_EQ(detail::FromPosition("# MaterialName  \tFerrite\t", 15), "Ferrite");
}

// The data-line fast path must accept exactly what StrToFloat accepts and give
// the same double.
void ExpectSameAsStrToFloat(const std::string& word) {
  // Bit patterns are compared instead of values, so -0 against 0, NaN against NaN and last-bit
  // differences are all judged exactly.
  double fast = 0;
  const bool accepted = detail::ParseReal(word, fast);
  try {
    const double slow = StrToFloat(word, '.');
    ASSERT_TRUE(accepted) << "'" << word << "' is a number for StrToFloat";
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(slow))
        << "'" << word << "': " << fast << " vs " << slow;
  } catch (const ConvertError&) {
    EXPECT_FALSE(accepted) << "'" << word << "' is not a number for StrToFloat";
  }
}

TEST(AngNumbers, RealWordsFollowStrToFloat) {
  // The words cover signs, missing digits, bare or incomplete exponents, separators, hex and
  // special names, overflow and underflow past the double range, subnormals, and 400-digit
  // mantissas.
  const std::string words[] = {"0",
                               "-0",
                               "+1",
                               "1.",
                               ".5",
                               "-.5",
                               "12.56637",
                               "5.79362",
                               "0.49990",
                               "126.0",
                               "-1.000",
                               "1e5",
                               "1E-5",
                               "2.5e+3",
                               "1e",
                               "1e+",
                               ".",
                               "",
                               "+",
                               "-",
                               "--1",
                               "+-1",
                               "1.2.3",
                               "1,5",
                               "inf",
                               "nan",
                               "-inf",
                               "0x10",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "2e-324",
                               "4.9e-324",
                               "1.5e-320",
                               "4.1e29",
                               "413985199910675280000000000000.000000",
                               "0.1a",
                               "a0.1",
                               "1e5.5",
                               "00012",
                               "1_0",
                               "1" + std::string(400, '0'),
                               "0." + std::string(400, '0') + "1"};
  for (const std::string& w : words) ExpectSameAsStrToFloat(w);

  std::mt19937_64 rng(11);
  char buf[64];
  for (int k = 0; k < 20000; ++k) {
    // rng() >> 11 keeps 53 bits, which a double holds exactly, and ldexp scales by 2 to the power
    // 0 to -79 without rounding.
    const double v = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
    // Odd k prints five decimals and even k prints 17 significant digits; every third value, where
    // k % 3 is 0, is negated.
    std::snprintf(buf, sizeof buf, k % 2 ? "%.5f" : "%.17g", k % 3 ? v : -v);
    ExpectSameAsStrToFloat(buf);
  }
}

TEST(AngNumbers, IntegerWordsFollowStrToInt) {
  // The words include both int32 limits and one past each, so overflow must be rejected the same
  // way by both parsers.
  const char* words[] = {
      "1",           "-1",  "+7", "0", "2147483647", "2147483648", "-2147483648",
      "-2147483649", "1.0", "",   "-", "0x1",        "12a",        "99999999999999999999"};
  for (const char* w : words) {
    std::int32_t fast = 0;
    const bool accepted = detail::ParseInt(w, fast);
    try {
      const std::int32_t slow = StrToInt(w);
      EXPECT_TRUE(accepted) << w;
      EXPECT_EQ(fast, slow) << w;
    } catch (const ConvertError&) {
      EXPECT_FALSE(accepted) << w;
    }
  }
}

// One parser reads the lines in turn, as a chunk of a file is read; Readable
// reaches past each line over the bytes After, which must not change the
// result.
void ExpectSameAsParseDataWords(detail::TDataLineParser& parser, const std::string& line,
                                const std::string& after) {
  // Parse receives only the line's own length, but its end pointer reaches the end of the buffer,
  // so it may look past the line over after. Only words 0, 1, 2, 5 and 6 and the phase are
  // compared.
  const std::string buffer = line + after;
  double fast[7] = {}, slow[7] = {};
  std::int32_t fastPhase = 0, slowPhase = 0;
  const bool accepted = parser.Parse(std::string_view(buffer.data(), line.size()),
                                     buffer.data() + buffer.size(), fast, fastPhase);
  ASSERT_EQ(accepted, detail::ParseDataWords(line, slow, slowPhase)) << "'" << line << "'";
  if (!accepted) return;
  for (const int j : {0, 1, 2, 5, 6})
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast[j]), std::bit_cast<std::uint64_t>(slow[j]))
        << "'" << line << "' word " << j;
  EXPECT_EQ(fastPhase, slowPhase) << "'" << line << "'";
}

TEST(AngDataLines, RealFilesReadByLayoutGiveTheWordParsersResults) {
  for (const char* name : {"ti64-200x200.ang", "duplex-steel-117x100.ang", "steel-29x31.ang"}) {
    const std::string path = test::BundledData(name);
    std::vector<std::string> lines;
    // Empty lines and lines starting with '#' are dropped, leaving only data lines.
    for (const std::string& line : ReadAllLines(path, TLineReader::kChunk))
      if (!line.empty() && line[0] != '#') lines.push_back(line);
    detail::TDataLineParser parser;
    for (std::size_t i = 0; i < lines.size(); ++i)
      ExpectSameAsParseDataWords(parser, lines[i], "\n" + lines[(i + 1) % lines.size()] + "\n");
    // Fixed-width columns: nearly every line fits a layout of a line before.
    EXPECT_GT(parser.LinesByLayout(), lines.size() * 9 / 10) << name;
  }
}

TEST(AngDataLines, LinesThatLookLikeALayoutAreReadByTheirOwnWords) {
  const std::string base =
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  1";
  // Each follows the base line (which becomes a layout) through one parser.
  const std::string lines[] = {
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  1  0  1.2",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  12",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  x",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667 -1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0 -1.000 -1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0 +1.000 +1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0 x1.000 +1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0 -1.000 x1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667 ",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667\t1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.6e7  1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 1.6e02  0.667  1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 12345678.0  0.667  1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.12345678  0.667  1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.  0.667  1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 .5  0.667  1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126  0.667  1",
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  1.0",
      "  5.79362   2.23152   0.89763      0.00000      0.0000. 126.0  0.667  1",
      "  5.79362   2.23152   0.89763      0.00000      .00000 126.0  0.667  1",
      "  5.79362 \t 2.23152   0.89763      0.00000      0.00000 126.0  0.667  1",
      "12.56637  12.56637  12.56637    999.99999   9999.99999  99.9 -1.000 -1",
      "1234567.1234567 2 3 4 5 6 7 8",
      "",
  };
  for (const std::string& line : lines) {
    // A fresh parser per variant makes the base line the only layout the variant can be matched
    // against.
    detail::TDataLineParser parser;
    // The base line comes first so it becomes a layout. Each variant is then read with digits
    // after it, which could extend a number read past the end, and with spaces after it. The base
    // is read last with nothing after it.
    ExpectSameAsParseDataWords(parser, base, "\n" + line + "\n");
    ExpectSameAsParseDataWords(parser, line, std::string(160, '7'));
    ExpectSameAsParseDataWords(parser, line, std::string(160, ' '));
    ExpectSameAsParseDataWords(parser, base, "");
  }
}

TEST(AngDataLines, ChangedBytesAreNoticedWhereverTheyFall) {
  const std::string bases[] = {
      "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  1",
      "  0.12345   1.23456   4.56789     99.50000    123.00000  99.0 -1.000 -1  0  1.50",
      "\t6.28319\t3.14159\t0.00000\t0.50000\t0.86603\t1234.5\t0.123\t2"};
  const char alphabet[] = " \t.-+0123456789eE,x";
  std::mt19937_64 rng(5);
  for (const std::string& base : bases) {
    detail::TDataLineParser parser;
    for (int k = 0; k < 20000; ++k) {
      std::string line = base;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int c = 0; c < changes; ++c)
        line[rng() % line.size()] = alphabet[rng() % (sizeof alphabet - 1)];
      // One line in eight is also cut to a random shorter length, possibly empty.
      if (rng() % 8 == 0) line.resize(rng() % line.size());
      // Every fourth line is the unchanged base, 5000 of the 20000, so a layout stays in use. The
      // bytes after alternate between a newline plus the base and 40 copies of one digit.
      ExpectSameAsParseDataWords(
          parser, k % 4 == 0 ? base : line,
          k % 2 ? "\n" + base : std::string(40, static_cast<char>('0' + k % 10)));
      // Stopping at the first failure keeps one bad case from producing thousands of reports.
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(parser.LinesByLayout(), 2000u) << base;  // the unchanged lines at least
  }
}

}  // namespace
}  // namespace tavrix
