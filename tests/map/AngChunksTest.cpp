// The ANG reader on several threads against the line-by-line reader: the
// same bits in every array, the same reports, and the same first error
// wherever the chunk boundaries fall.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/map/AngFixtures.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::AngHeader;
using test::AngLine;
using test::CubicPhase;
using test::HexPhase;

// What one read gives: the arrays or the error, and what it reported.
struct TOutcome {
  std::string Error;  // empty when the map was read
  std::int64_t Line = -1;
  TEBSDMap Map;
  std::vector<int> Positions;
  std::uint64_t Pumps = 0;
};

// Reads Path as the desktop does (progress to a window, messages pumped),
// line by line (Stream) or in chunks of Chunk bytes on Threads threads.
TOutcome ReadWith(const std::string& Path, bool Stream, int Threads, std::size_t Chunk) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TReadOptions options;
  options.Progress = TProgress::Desktop(7);
  options.StreamRead = Stream;
  options.Threads = Threads;
  options.ChunkBytes = Chunk;
  TOutcome out;
  try {
    out.Map.Load(Path, options);
  } catch (const FileError& e) {
    out.Error = e.what();
    out.Line = e.line();
  } catch (const Error& e) {
    out.Error = std::string("Error: ") + e.what();
  }
  out.Positions = rec.ProgressPositions(7);
  out.Pumps = rec.PumpCount;
  return out;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// The chunked reads of Path, for each chunk size and thread count, against
// the line-by-line read; returns the line-by-line read's error ("" when it
// read the map).
std::string ExpectSameAsStream(const std::string& Path, const std::vector<std::size_t>& Chunks,
                               const std::vector<int>& Threads = {1, 2, 3}) {
  const TOutcome ref = ReadWith(Path, true, 1, 0);
  for (const std::size_t chunk : Chunks)
    for (const int threads : Threads) {
      SCOPED_TRACE(Path + ", chunks of " + std::to_string(chunk) + " bytes, " +
                   std::to_string(threads) + " threads");
      const TOutcome got = ReadWith(Path, false, threads, chunk);
      EXPECT_EQ(got.Error, ref.Error);
      EXPECT_EQ(got.Line, ref.Line);
      if (!ref.Error.empty() || !got.Error.empty()) continue;
      EXPECT_TRUE(SameBytes(got.Map.PhaseID, ref.Map.PhaseID));
      EXPECT_TRUE(SameBytes(got.Map.G, ref.Map.G));
      EXPECT_TRUE(SameBytes(got.Map.BC, ref.Map.BC));
      EXPECT_TRUE(SameBytes(got.Map.MisL, ref.Map.MisL));
      EXPECT_TRUE(SameBytes(got.Map.MisT, ref.Map.MisT));
      EXPECT_EQ(got.Positions, ref.Positions);
      EXPECT_EQ(got.Pumps, ref.Pumps);
    }
  return ref.Error;
}

TEST(AngChunks, RealFilesGiveTheSameMapOnAnyNumberOfThreads) {
  std::vector<std::string> files = {test::BundledData("ti64-200x200.ang"),
                                    test::BundledData("duplex-steel-117x100.ang"),
                                    test::BundledData("steel-29x31.ang")};
  // The damaged scans of the shared folder give their errors the same way.
  const std::string shortFile = test::SharedData("bad/ShortFile.ang");
  if (!shortFile.empty())
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(shortFile).parent_path()))
      if (e.path().extension() == ".ang") files.push_back(e.path().string());
  int failed = 0;
  for (const std::string& f : files) failed += !ExpectSameAsStream(f, {0, 997, 64 * 1024}).empty();
  if (!shortFile.empty()) {
    EXPECT_GE(failed, 3) << "the damaged scans are refused";
  }
}

// A hexagonal map of two phases (the second of group 9) with some points
// that are not indexed, its lines ended by End.
std::string HexMap(const std::string& End, int Odd = 9, int Even = 8, int Rows = 7) {
  std::string text = AngHeader({HexPhase(2), CubicPhase(1)}, "HexGrid", Odd, Even, Rows);
  int n = 0;
  for (int y = 0; y < Rows; ++y)
    for (int x = 0; x < (y % 2 ? Even : Odd); ++x, ++n) {
      const std::string euler = std::to_string(0.1 + n % 13 * 0.37) + " " +
                                std::to_string(0.2 + n % 7 * 0.21) + " " +
                                std::to_string(0.05 * (n % 17));
      text += AngLine(n % 11 == 5 ? "12.56637 12.56637 12.56637" : euler,
                      n % 9 == 4 ? "-1.0" : "100.0", "0.900", std::to_string(1 + n / 20 % 2));
    }
  std::string out;
  for (const char c : text) out += c == '\n' ? End : std::string(1, c);
  return out;
}

TEST(AngChunks, EveryLineEndAndEveryChunkSizeGiveTheSameMap) {
  test::TempDir dir;
  const std::string path = dir.File("hex.ang");
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    test::WriteBytes(path, HexMap(end));
    // 1 byte: chunks hold no line start, or the half of a CR LF.
    ExpectSameAsStream(path, {1, 2, 3, 17, 64, 100, 1000});
  }
  // Lone CRs in the middle of a file of CR LF lines end lines as well.
  std::string mixed = HexMap("\r\n");
  for (std::size_t at = mixed.size() / 3, k = 0; k < 5; ++k, at += 300) {
    at = mixed.find("\r\n", at);
    mixed.erase(at + 1, 1);
  }
  test::WriteBytes(path, mixed);
  ExpectSameAsStream(path, {1, 50, 333});
}

// Text with the line of data line Index (0-based) replaced by Line.
std::string WithDataLine(const std::string& Text, std::size_t Index, const std::string& Line) {
  std::size_t at = Text.find("\n  ");  // the first data line follows the header's last LF
  at += 1;
  for (std::size_t k = 0; k < Index; ++k) at = Text.find('\n', at) + 1;
  const std::size_t end = Text.find('\n', at);
  return Text.substr(0, at) + Line + Text.substr(end);
}

TEST(AngChunks, TheFirstFaultyLineIsNamedWhereverTheChunksEnd) {
  test::TempDir dir;
  const std::string path = dir.File("bad.ang");
  const std::string good = HexMap("\n");  // 60 data lines
  const std::string word = "  1.0 2x 3.0 0 0 100 0.9 1";
  const std::string phase = "  1.0 2.0 3.0 0 0 100 0.9 7";
  const std::string seven = "  1.0 2.0 3.0 0 0 100 0.9";
  const std::string last = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  const struct {
    const char* what;
    std::string text;
    const char* error;  // a part of the error, "" for none
  } cases[] = {
      {"a bad word", WithDataLine(good, 31, word), "a number for Phi (word 2), found '2x'"},
      {"a phase the header lacks", WithDataLine(good, 31, phase), "found 7"},
      {"seven words", WithDataLine(good, 31, seven), "found 7"},
      {"a blank line", WithDataLine(good, 31, ""), "found 0"},
      {"two faults, the first one wins", WithDataLine(WithDataLine(good, 45, word), 12, phase),
       "found 7"},
      {"the file ends early", last, "data lines for the grid of 9 x 7 pixels, found 59"},
      {"blank lines to the end", last + "\n \n\t\n", "found 59"},
      {"lines after the last are ignored", good + "junk\n\nmore junk", ""},
      {"no line end after the last line", good.substr(0, good.size() - 1), ""},
      {"no data line at all", good.substr(0, good.find("\n  ") + 1), "found 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(path, c.text);
    const std::string error = ExpectSameAsStream(path, {1, 7, 64, 200, 1500}, {1, 3});
    if (*c.error == '\0')
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(AngChunks, ALineTooLongForTheLineReaderIsRefusedAtItsNumber) {
  test::TempDir dir;
  const std::string path = dir.File("long.ang");
  const std::string good = HexMap("\n");
  const std::size_t most = std::size_t{1} << 20;
  const std::string words = "  1.0 2.0 3.0 0 0 100 0.9 1 ";
  // At the limit: one character less is read, one more is refused; a CR as
  // the last byte the reader can hold is refused too. After the last data
  // line the reader still reads one line more.
  const struct {
    std::string line;
    bool refused;
  } cases[] = {{words + std::string(most - 2 - words.size(), 'x'), false},
               {words + std::string(most - words.size(), 'x'), true},
               {words + std::string(most - 1 - words.size(), 'x') + "\r", true}};
  for (const auto& c : cases)
    for (const std::string& text : {WithDataLine(good, 20, c.line), good + c.line + "\n"}) {
      test::WriteBytes(path, text);
      const std::string error = ExpectSameAsStream(path, {0, 4096}, {1, 2});
      EXPECT_EQ(error.find("expected a line of at most 1048576 characters") != std::string::npos,
                c.refused)
          << error;
    }
}

}  // namespace
}  // namespace tavrix
