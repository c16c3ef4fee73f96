/*
 * Checks TEBSDMap::Read on ANG text that each test writes itself, against values worked out
 * independently. The AngRead fixture owns a temporary folder, a RecordingPlatform made current
 * through ScopedPlatform for the test's lifetime, and the map under test. Load reads text back
 * through Read, and ExpectFailure insists on a FileError carrying the file, the line and the
 * expected wording. Expected orientations come from Stored, which turns the file's Euler angles
 * into a quaternion with the fixed frame rotation multiplied on the left, and SameBits compares
 * them bit for bit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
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
using ::testing::HasSubstr;

// The map's frame from the file's: OMToQuat of the fixed matrix.
TQuat Frame() {
  TQuat f;
  // The matrix swaps the x and y axes with one sign change and keeps z; ReadsASquareGrid checks
  // the turn this gives.
  OMToQuat({TVec3D{0, 1, 0}, TVec3D{-1, 0, 0}, TVec3D{0, 0, 1}}, f);
  return f;
}

// What the reader must store for these file angles.
TQuat Stored(double phi1, double Phi, double phi2) {
  TQuat e, g;
  EulerToQuat({phi1, Phi, phi2}, e, false);
  // Frame first: the product is Frame() times e, and the tests require the reader's values to
  // match it to the bit.
  QuatMultiply(Frame(), e, g);
  return g;
}

// Bit patterns rather than ==, because 0.0 and -0.0 would compare equal and a NaN never would.
bool SameBits(const TQuat& a, const TQuat& b) {
  for (int k = 0; k < 4; ++k)
    if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k])) return false;
  return true;
}

class AngRead : public ::testing::Test {
 protected:
  // Writes text as map.ang and reads it with Read.
  bool Load(const std::string& text, bool GetBC = true, TWindowHandle handle = 0) {
    // Every Load writes over the same map.ang, so a test may load several texts in turn.
    path = dir.File("map.ang");
    test::WriteBytes(path, text);
    return map.Read(path, handle, GetBC, true);
  }
  // Loading text must fail with a FileError naming the file, line and text.
  void ExpectFailure(const std::string& text, std::int64_t line, const std::string& expected) {
    SCOPED_TRACE(expected);
    // A fresh map, so a failed read leaves the fixture's map alone and state from an earlier Load
    // cannot mask the error.
    TEBSDMap fresh;
    path = dir.File("bad.ang");
    test::WriteBytes(path, text);
    try {
      fresh.Read(path, 0, true, false);
      // Reached only when Read returns; any exception other than FileError escapes and fails the
      // test.
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), path);
      EXPECT_EQ(e.line(), line) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }

  test::TempDir dir;
  // rec is declared before scope, which refers to it, so it is built first and destroyed last;
  // swapping these members would leave scope pointing at a destroyed recorder.
  RecordingPlatform rec;
  ScopedPlatform scope{rec};
  TEBSDMap map;
  std::string path;
};

TEST_F(AngRead, ReadsASquareGrid) {
  // Names are 8-bit text in code page 1252.
  std::string text = AngHeader({CubicPhase(1, "Nickel \xB5")}, "SqrGrid", 3, 3, 2, "0.4999");
  const char* euler[6] = {"  5.79362   2.23152   0.89763", "  0.10000   0.20000   0.30000",
                          "  1.00000   0.50000   6.00000", "  3.14159   1.57080   0.00000",
                          "  0.00000   0.00000   0.00000", "  2.50000   1.00000   4.00000"};
  // IQ 2000 gives band contrast 128; see BandContrastFromImageQuality.
  for (const char* e : euler) text += AngLine(e, "2000.0");
  ASSERT_TRUE(Load(text));
  EXPECT_TRUE(map.square);
  EXPECT_EQ(map.XCells, 3);
  EXPECT_EQ(map.YCells, 2);
  EXPECT_EQ(map.ncol_odd, 3);
  EXPECT_EQ(map.ncol_even, 3);
  EXPECT_EQ(map.stepX, 0.4999);
  EXPECT_EQ(map.stepY, 0.4999);
  EXPECT_EQ(map.filename, path);
  ASSERT_EQ(map.ListPhase.size(), 1u);
  EXPECT_EQ(map.ListPhase[0]->Name, "Nickel \u00B5");
  EXPECT_EQ(map.ListPhase[0]->a, 3.52f);
  EXPECT_EQ(map.ListPhase[0]->gamma, 90.0f);
  EXPECT_EQ(map.ListPhase[0]->LaueGroup, 11);
  EXPECT_EQ(map.PhaseID, (std::vector<std::int32_t>(6, 1)));
  EXPECT_EQ(map.BC, (std::vector<std::uint8_t>(6, 128)));
  // BS stays empty; only BC is filled, from the IQ column.
  EXPECT_TRUE(map.BS.empty());
  // For this 3 x 2 grid MisL holds 7 values and MisT 9, that is N + 1 and N + XCells.
  EXPECT_EQ(map.MisL.size(), 7u);
  EXPECT_EQ(map.MisT.size(), 9u);
  // Bit for bit: the frame rotation from OMToQuat, on the left.
  EXPECT_TRUE(SameBits(map.G[0], Stored(5.79362, 2.23152, 0.89763)));
  EXPECT_TRUE(SameBits(map.G[5], Stored(2.5, 1.0, 4.0)));
  // And as a rotation: the file frame turned by -90 degrees about z.
  TOM3x3 R;
  QuatToOM(map.G[1], R);
  TOM3x3 E;
  TQuat e;
  EulerToQuat({0.1, 0.2, 0.3}, e, false);
  QuatToOM(e, E);
  // A turn of -90 degrees about z moves rows: row 0 of R is row 1 of E, row 1 of R is minus row 0
  // of E, and row 2 is unchanged; four entries are sampled.
  EXPECT_NEAR(R[0].x, E[1].x, 1e-12);
  EXPECT_NEAR(R[0].z, E[1].z, 1e-12);
  EXPECT_NEAR(R[1].y, -E[0].y, 1e-12);
  EXPECT_NEAR(R[2].z, E[2].z, 1e-12);
}

TEST_F(AngRead, HexagonalGridsRepeatTheLastPixelOfEachShorterRow) {
  struct Case {
    int odd, even;
    std::vector<int> fillers;  // pixel indices
  } cases[] = {{5, 4, {9}}, {4, 5, {4, 14}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.odd) + "/" + std::to_string(c.even));
    std::string text = AngHeader({CubicPhase(1)}, "HexGrid", c.odd, c.even, 3);
    const int lines = 2 * c.odd + c.even;
    for (int k = 0; k < lines; ++k)
      text += AngLine(std::to_string(k * 0.0625) + "   0.20000   0.30000", "2000.0", "0.900",
                      k == 3 ? "-1" : "1");
    map = TEBSDMap();
    ASSERT_TRUE(Load(text));
    EXPECT_FALSE(map.square);
    EXPECT_EQ(map.XCells, 5);
    EXPECT_EQ(map.YCells, 3);
    int line = 0;
    for (int i = 0; i < 15; ++i) {
      const bool filler = std::find(c.fillers.begin(), c.fillers.end(), i) != c.fillers.end();
      // A filler repeats the orientation and phase of the pixel to its left, has band contrast 0,
      // and has a MisL of 0 when indexed and -1 otherwise.
      if (filler) {
        EXPECT_EQ(map.G[i], map.G[i - 1]) << i;
        EXPECT_EQ(map.PhaseID[i], map.PhaseID[i - 1]) << i;
        EXPECT_EQ(map.BC[i], 0) << i;
        EXPECT_EQ(map.MisL[i], map.PhaseID[i] ? 0.0 : -1.0) << i;
      } else {
        // line counts the data lines consumed, so each real pixel is checked against the line it
        // came from.
        EXPECT_TRUE(SameBits(map.G[i], Stored(line * 0.0625, 0.2, 0.3))) << i;
        EXPECT_EQ(map.PhaseID[i], line == 3 ? 0 : 1) << i;
        EXPECT_EQ(map.BC[i], 128) << i;
        ++line;
      }
    }
    EXPECT_EQ(line, lines);
  }
}

TEST_F(AngRead, NotIndexedPointsAndThePhaseWord) {
  // Each case is one data line; single and duplex give the expected PhaseID with one and with two
  // phase blocks. A point is not indexed when all three angles lie within 0.1 of 4 pi, when CI is
  // -1, when IQ is negative or when the phase word is -1. Phase word 0 means phase 1 with one
  // block but not indexed with two, and '+1' reads as 1.
  struct Case {
    const char* euler;
    const char* iq;
    const char* ci;
    const char* phase;
    int single, duplex;  // PhaseID with one and with two phase blocks
  } cases[] = {
      {"12.56637 12.56637 12.56637", "100", "0.9", "1", 0, 0},
      {"12.50000 12.60000 12.47000", "100", "0.9", "2", 0, 0},  // within 0.1 of 4 pi
      {"12.56637 12.56637 12.45000", "100", "0.9", "1", 1, 1},  // one angle too far
      {" 0.00000 12.56637 12.56637", "100", "0.9", "1", 1, 1},
      {"1 2 3", "100", "-1", "1", 0, 0},
      {"1 2 3", "100", "-1.000", "1", 0, 0},
      {"1 2 3", "100", "-0.99", "1", 1, 1},
      {"1 2 3", "-0.1", "0.9", "1", 0, 0},
      {"1 2 3", "0", "0.9", "1", 1, 1},
      {"1 2 3", "100", "0.9", "-1", 0, 0},
      {"1 2 3", "100", "0.9", "0", 1, 0},
      {"1 2 3", "100", "0.9", "+1", 1, 1},
  };
  for (const bool twoPhases : {false, true}) {
    // With two blocks, phase 2 is written first; the one-column grid has one row per case.
    std::string text = twoPhases ? AngHeader({CubicPhase(2, "Ferrite"), CubicPhase(1)}, "SqrGrid",
                                             1, 1, std::size(cases))
                                 : AngHeader({CubicPhase(1)}, "SqrGrid", 1, 1, std::size(cases));
    for (const Case& c : cases) text += AngLine(c.euler, c.iq, c.ci, c.phase);
    map = TEBSDMap();
    ASSERT_TRUE(Load(text));
    for (std::size_t k = 0; k < std::size(cases); ++k)
      EXPECT_EQ(map.PhaseID[k], twoPhases ? cases[k].duplex : cases[k].single)
          << "line " << k << (twoPhases ? " with two phases" : " with one phase");
  }
}

TEST_F(AngRead, BandContrastFromImageQuality) {
  // The cases fit IQ / 15.625 rounded half to even and taken modulo 256. 2000 gives 128; 3976.5625
  // gives 254.5 and so 254; 3992.1875 gives 255.5, so 256 and then 0; -10 gives -0.64, so -1 and
  // then 255; 4015.625 gives 257 and so 1. Values far out of range give 0.
  struct Case {
    const char* iq;
    int bc;
  } cases[] = {{"2000", 128},      {"4000", 0},
               {"3992.1875", 0},   {"3976.5625", 254},
               {"3960.9375", 254}, {"-10", 255},
               {"0", 0},           {"1.0", 0},
               {"8000", 0},        {"4015.625", 1},
               {"4.1e29", 0},      {"1e306", 0},
               {"-1e306", 0},      {"413985199910675280000000000000.000000", 0}};
  std::string text = AngHeader({CubicPhase(1)}, "SqrGrid", 1, 1, std::size(cases));
  for (const Case& c : cases) text += AngLine("1 2 3", c.iq);
  ASSERT_TRUE(Load(text));
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(map.BC[k], cases[k].bc) << "IQ " << cases[k].iq;

  map = TEBSDMap();
  // With GetBC false neither BC nor BS is filled.
  ASSERT_TRUE(Load(text, false));
  EXPECT_TRUE(map.BC.empty());
  EXPECT_TRUE(map.BS.empty());
}

TEST_F(AngRead, Group9AddsPiOver6ToPhi2) {
  std::string text = AngHeader({HexPhase(2), CubicPhase(1)}, "SqrGrid", 3, 3, 1);
  text += AngLine("1.00000 0.50000 0.25000", "100", "0.9", "2");
  text += AngLine("1.00000 0.50000 0.25000", "100", "0.9", "1");
  text += AngLine("1.00000 0.50000 0.25000", "100", "-1", "2");
  ASSERT_TRUE(Load(text));
  EXPECT_EQ(map.ListPhase[1]->LaueGroup, 9);
  // pi / 6 is added in long double and rounded once to double, giving the sum the reader must
  // match bit for bit.
  const double shifted = static_cast<double>(0.25L + 0.5235987755982988731L);
  EXPECT_TRUE(SameBits(map.G[0], Stored(1.0, 0.5, shifted)));
  EXPECT_TRUE(SameBits(map.G[1], Stored(1.0, 0.5, 0.25)));
  EXPECT_TRUE(SameBits(map.G[2], Stored(1.0, 0.5, 0.25)));  // not indexed: no shift
}

// Either block order must put phase 1 in slot 0 and phase 2 in slot 1, and the data's phase words
// 1 and 2 must keep those numbers.
TEST_F(AngRead, PhaseBlocksInEitherOrderLandInTheirSlots) {
  const std::vector<std::vector<test::AngPhaseBlock>> orders = {
      {CubicPhase(2, "Ferrite"), HexPhase(1, "Alpha")},   // TSL: highest first
      {HexPhase(1, "Alpha"), CubicPhase(2, "Ferrite")}};  // EMsoft and orix: 1 first
  for (const auto& blocks : orders) {
    std::string text = AngHeader(blocks, "SqrGrid", 2, 2, 1);
    // Lines that start with "# Phase" but carry no number are no blocks.
    text.insert(0, "# Phase\n# Phase index: 1 = Alpha\n# PhaseCount 7\n");
    text += AngLine("1 2 3", "100", "0.9", "1") + AngLine("1 2 3", "100", "0.9", "2");
    map = TEBSDMap();
    ASSERT_TRUE(Load(text));
    ASSERT_EQ(map.ListPhase.size(), 2u);
    EXPECT_EQ(map.ListPhase[0]->Name, "Alpha");
    EXPECT_EQ(map.ListPhase[0]->LaueGroup, 9);
    EXPECT_EQ(map.ListPhase[1]->Name, "Ferrite");
    EXPECT_EQ(map.ListPhase[1]->LaueGroup, 11);
    EXPECT_EQ(map.PhaseID, (std::vector<std::int32_t>{1, 2}));
  }
}

TEST_F(AngRead, AnUnknownGridTypeFailsQuietly) {
  // Grid types must match exactly, so a trailing character, lower case or another name is refused;
  // Read then returns false without throwing.
  for (const char* grid : {"SqrGrid#", "sqrgrid", "TriGrid", ""}) {
    std::string text = AngHeader({CubicPhase(1)}, grid, 1, 1, 1) + AngLine("1 2 3");
    map = TEBSDMap();
    EXPECT_FALSE(Load(text, true, 9)) << grid;
  }
  // With no blank after the colon the first letter of the type is lost.
  std::string text = AngHeader({CubicPhase(1)}, "SqrGrid", 1, 1, 1) + AngLine("1 2 3");
  text.replace(text.find("# GRID: SqrGrid"), 15, "# GRID:SqrGrid");
  map = TEBSDMap();
  // Even with window handle 9 the refusal shows no message and posts nothing, as the next two
  // checks show.
  EXPECT_FALSE(Load(text, true, 9));
  EXPECT_TRUE(rec.Messages.empty());
  EXPECT_TRUE(rec.Posts.empty());
  // Several blanks, or a tab, are fine.
  text.replace(text.find("# GRID:SqrGrid"), 14, "# GRID: \t  SqrGrid  ");
  map = TEBSDMap();
  EXPECT_TRUE(Load(text));
}

TEST_F(AngRead, ErrorsNameTheFileTheLineAndWhatWasExpected) {
  const std::string one = AngHeader({CubicPhase(1)}, "SqrGrid", 2, 2, 1);
  const int data = 21;  // line number of the first data line of `one`
  const std::string two = AngLine("1 2 3") + AngLine("1 2 3");
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  // Worked sizes: 65536 x 32768 is 2^31 pixels, one more than allowed, and a header with no data
  // lines still needs two, at least 16 * 2 - 1 = 31 bytes.
  struct Case {
    std::string text;
    std::int64_t line;
    std::string expected;
  } cases[] = {
      {replaced(one, "# Phase 1", "# Phase one") + two, 0, "phase block"},
      {AngHeader({CubicPhase(1), CubicPhase(3)}, "SqrGrid", 2, 2, 1) + two, 11,
       "numbered 1 to 2 each once, found phase 3"},
      {AngHeader({CubicPhase(1), CubicPhase(1)}, "SqrGrid", 2, 2, 1) + two, 11, "found phase 1"},
      {replaced(one, "# MaterialName", "# Material") + two, 5, "\"# MaterialName\" line"},
      {replaced(one, "# LatticeConstants", "# Lattice") + two, 5, "\"# LatticeConstants\" line"},
      {replaced(one, "90.000  90.000  90.000", "90.000  90.000") + two, 9, "six numbers"},
      {replaced(one, "3.520 3.520 3.520", "3.520 3,520 3.520") + two, 9, "six numbers"},
      {replaced(one, "# GRID: SqrGrid", "# GRIDS") + two, 0, "\"# GRID:\" line"},
      {replaced(one, "# XSTEP: 0.250000", "# XSTEP: fine") + two, 13,
       "the column step, a number from position 9, found 'fine'"},
      {replaced(one, "# YSTEP: 0.250000", "#") + two, 14, "the row step"},
      {replaced(one, "# NCOLS_ODD: 2", "# NCOLS: 2") + two, 0, "\"# NCOLS_ODD:\" line"},
      {replaced(one, "# NCOLS_ODD: 2", "# NCOLS_ODD: 2x") + two, 15,
       "pixels in odd rows, an integer from position 13"},
      {replaced(one, "# NCOLS_EVEN: 2", "# NCOLS_EVEN:") + two, 16, "pixels in even rows"},
      {replaced(one, "# NROWS: 1", "# NROWS: 1.5") + two, 17, "the number of rows"},
      {replaced(one, "# NCOLS_ODD: 2", "# NCOLS_ODD: 0") + two, 15, "found 0 and 2"},
      {replaced(one, "# NCOLS_EVEN: 2", "# NCOLS_EVEN: -2") + two, 15, "found 2 and -2"},
      {replaced(one, "# NCOLS_EVEN: 2", "# NCOLS_EVEN: 4") + two, 15, "differ by at most one"},
      {replaced(one, "# NROWS: 1", "# NROWS: 0") + two, 17, "positive number of rows"},
      {replaced(one, "# NROWS: 1", "# NROWS: -4") + two, 17, "positive number of rows"},
      {replaced(replaced(replaced(one, "# NCOLS_ODD: 2", "# NCOLS_ODD: 65536"), "# NCOLS_EVEN: 2",
                         "# NCOLS_EVEN: 65536"),
                "# NROWS: 1", "# NROWS: 32768") +
           two,
       17, "at most 2^31 - 1 pixels, found 65536 x 32768"},
      {one.substr(0, one.find("# XSTEP")) + two, 13, "two step lines after \"# GRID:\""},
      {one + AngLine("1 2 3") + "  1 2 3 0 0 100 0.9\n", data + 1,
       "eight or more words (phi1 Phi phi2 x y IQ CI phase), found 7"},
      {one + "\n" + AngLine("1 2 3") + AngLine("1 2 3"), data, "IQ CI phase), found 0"},
      // Blank lines to the end: the file ends early.
      {one + AngLine("1 2 3") + " \n\t\n", data + 1, "expected 2 data lines"},
      {one + AngLine("1 x 3") + AngLine("1 2 3"), data, "a number for Phi (word 2), found 'x'"},
      {one + AngLine("1 2 3", "1O0") + AngLine("1 2 3"), data, "the image quality (word 6)"},
      {one + AngLine("1 2 3", "100", "0.9", "1.0") + AngLine("1 2 3"), data,
       "an integer phase number (word 8), found '1.0'"},
      {one + AngLine("1 2 3") + AngLine("1 2 3", "100", "0.9", "2"), data + 1,
       "the phase number -1, 0 or one of 1 to 1 (word 8), found 2"},
      {one + AngLine("1 2 3", "100", "0.9", "-2") + AngLine("1 2 3"), data, "found -2"},
      {one + AngLine("1 2 3"), data + 1,
       "expected 2 data lines for the grid of 2 x 1 pixels, found 1"},
      // No line of a map comes near a megabyte; a damaged file is not buffered whole.
      {"# " + std::string(1 << 20, 'x') + "\n" + one + two, 1,
       "expected a line of at most 1048576 characters"},
      // A header alone cannot hold the grid: refused at the line that sizes it.
      {one, 17, "expected 2 data lines for the grid of 2 x 1 pixels, at least 31 bytes, found 0"},
  };
  for (const Case& c : cases) ExpectFailure(c.text, c.line, c.expected);

  // A phase takes one byte in the Channel 5 files: 256 blocks are refused at
  // the 256th, before the phases are made.
  std::vector<test::AngPhaseBlock> many;
  // The blocks are written from 256 down to 1, so the 256th block read is '# Phase 1'; the
  // expected line is the count of lines before it plus one.
  for (int k = 256; k >= 1; --k) many.push_back(CubicPhase(k));
  const std::string manyText = AngHeader(many, "SqrGrid", 1, 1, 1) + AngLine("1 2 3");
  const std::string last = manyText.substr(0, manyText.find("# Phase 1\n"));
  ExpectFailure(manyText, std::count(last.begin(), last.end(), '\n') + 1,
                "expected at most 255 phase blocks");
  // Dropping block 256 leaves 255, which are read, and phase 255 is accepted in the data.
  ASSERT_TRUE(Load(AngHeader({many.begin() + 1, many.end()}, "SqrGrid", 1, 1, 1) +
                   AngLine("1 2 3", "100", "0.9", "255")));
  EXPECT_EQ(map.ListPhase.size(), 255u);
  EXPECT_EQ(map.PhaseID[0], 255);

  // More blocks than the phase numbers in the data: 3 is above P = 2.
  ExpectFailure(AngHeader({CubicPhase(2), CubicPhase(1)}, "SqrGrid", 1, 1, 1) +
                    AngLine("1 2 3", "100", "0.9", "3"),
                27, "one of 1 to 2 (word 8), found 3");
}

// A data line has at least eight one-character words, seven blanks and a line
// end that only the last line may lack: 16 L - 1 bytes for L lines. A grid
// that needs more than the file holds is refused before any array is sized
// from the header's claim; one that fits exactly is read.
TEST_F(AngRead, AGridTheFileCannotHoldIsRefusedBeforeAnythingIsSized) {
  // Fifteen bytes made of eight one-character words: the shortest data line.
  const std::string least = "0 0 0 0 0 0 0 1";
  // Hexagonal, 5 and 4 pixels, 3 rows: 14 data lines.
  const std::string hex = AngHeader({CubicPhase(1)}, "HexGrid", 5, 4, 3);
  std::string lines;
  // Thirteen lines with line ends make 208 bytes; the fourteenth, without one, brings the total to
  // 223 = 16 * 14 - 1, exactly enough.
  for (int k = 0; k < 13; ++k) lines += least + "\n";
  ASSERT_TRUE(Load(hex + lines + least));
  EXPECT_EQ(map.PhaseID, std::vector<std::int32_t>(15, 1));

  // For the last case, 501 rows of 1000 pixels and 500 rows of 999 give 1000500 lines.
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {hex + lines,
       "expected 14 data lines for the grid of 5 x 3 pixels, at least 223 bytes, found 208"},
      {AngHeader({CubicPhase(1)}, "SqrGrid", 1000, 1000, 1000) + lines,
       "expected 1000000 data lines for the grid of 1000 x 1000 pixels"},
      // rows 1, 3, ... 999 are one pixel short
      {AngHeader({CubicPhase(1)}, "HexGrid", 1000, 999, 1001) + lines,
       "expected 1000500 data lines for the grid of 1000 x 1001 pixels"},
  };
  for (const auto& c : cases) {
    TEBSDMap fresh;
    path = dir.File("claims.ang");
    test::WriteBytes(path, c.text);
    try {
      fresh.Read(path, 0, true, true);
      ADD_FAILURE() << c.expected << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.line(), 17) << e.what();  // the NROWS line
      EXPECT_THAT(e.what(), HasSubstr(path));
      EXPECT_THAT(e.what(), HasSubstr(c.expected));
    }
    // Zero capacity shows that no array was allocated from the header's claim.
    EXPECT_EQ(fresh.PhaseID.capacity() + fresh.G.capacity() + fresh.BC.capacity(), 0u)
        << c.expected;
  }
}

TEST_F(AngRead, ProgressWhileReadingAndInTheNeighbourPass) {
  std::string text = AngHeader({CubicPhase(1)}, "SqrGrid", 10, 10, 10);
  for (int k = 0; k < 100; ++k) text += AngLine("1 2 3");
  // For 100 pixels the positions run 0 to 99, all posted to handle 42.
  ASSERT_TRUE(Load(text, true, 42));
  std::vector<int> expected;
  for (int p = 0; p < 100; ++p) expected.push_back(p);
  EXPECT_EQ(rec.ProgressPositions(42), expected);
  for (const auto& post : rec.Posts) EXPECT_EQ(post.handle, 42u);
  // Once per row and once per pixel while reading, once per pixel after.
  EXPECT_EQ(rec.PumpCount, 10u + 100u + 100u);

  // A prime N above 50: only pixel 0 of each loop posts.
  rec.Posts.clear();
  text = AngHeader({CubicPhase(1)}, "SqrGrid", 53, 53, 1);
  for (int k = 0; k < 53; ++k) text += AngLine("1 2 3");
  map = TEBSDMap();
  ASSERT_TRUE(Load(text, true, 42));
  EXPECT_EQ(rec.ProgressPositions(42), (std::vector<int>{0, 50}));

  // Handle 0: nothing posted, messages still processed.
  rec.Posts.clear();
  rec.PumpCount = 0;
  map = TEBSDMap();
  ASSERT_TRUE(Load(text, true, 0));
  EXPECT_TRUE(rec.Posts.empty());
  // With handle 0: one row plus 53 pixels while reading and 53 after, 107 pumps in all.
  EXPECT_EQ(rec.PumpCount, 1u + 53u + 53u);
}

// m / 64 written out exactly, e.g. 3.015625.
std::string Sixtyfourths(int m) {
  std::string text = std::to_string(m / 64);
  text += '.';
  // m % 64 times 15625 gives millionths; adding 1000000 and dropping the leading 1 pads them to
  // six digits, so 193 gives 3.015625.
  text += std::to_string(1000000 + (m % 64) * 15625).substr(1);
  return text;
}

TEST_F(AngRead, LargeMapsStoreTheSameOrientationsAsSmallOnes) {
  // Above the size where orientations are converted on a second thread: a
  // hexagonal grid of two phases, the second of group 9.
  const int odd = 257, even = 256, rows = 256;
  // 128 rows of 257 and 128 of 256 make 65664 data lines.
  std::string text = AngHeader({HexPhase(2), CubicPhase(1)}, "HexGrid", odd, even, rows);
  struct Point {
    int phi1, Phi, phi2, phase;  // angles in 64ths of a radian
  };
  std::vector<Point> points;
  text.reserve(std::size_t{odd} * rows * 100);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < (y % 2 ? even : odd); ++x) {
      const int n = static_cast<int>(points.size());
      // Multiples of 1/64 are exact in binary, so the parsed angles equal p / 64.0 exactly; the
      // phase switches every 700 points.
      points.push_back({n * 37 % 402, n * 11 % 201, n * 53 % 402, 1 + (n / 700) % 2});
      const Point& p = points.back();
      text += AngLine(Sixtyfourths(p.phi1) + " " + Sixtyfourths(p.Phi) + " " + Sixtyfourths(p.phi2),
                      "100", "0.9", std::to_string(p.phase));
    }
  ASSERT_TRUE(Load(text, false));
  std::size_t line = 0;
  for (std::size_t i = 0; i < map.G.size(); ++i) {
    // In odd rows the slot at column 256 has no data line and repeats its left neighbour.
    if (i % odd == static_cast<std::size_t>(odd - 1) && (i / odd) % 2 == 1) {
      ASSERT_EQ(map.G[i], map.G[i - 1]) << i;  // filler
      continue;
    }
    const Point& p = points[line++];
    double phi2 = p.phi2 / 64.0;
    // Phase 2 is the hexagonal group 9 phase, so pi / 6 is added as in Group9AddsPiOver6ToPhi2.
    if (p.phase == 2) phi2 = static_cast<double>(phi2 + 0.5235987755982988731L);
    ASSERT_TRUE(SameBits(map.G[i], Stored(p.phi1 / 64.0, p.Phi / 64.0, phi2))) << "pixel " << i;
    ASSERT_EQ(map.PhaseID[i], p.phase);
  }
  EXPECT_EQ(line, points.size());

  // A bad line half-way ends reading with its error while the second thread runs.
  std::size_t at = 0;
  for (int k = 0; k < 26 + 40000; ++k) at = text.find('\n', at) + 1;
  text[at + 2] = 'x';
  ExpectFailure(text, 27 + 40000, "a number for phi1 (word 1)");
}

TEST_F(AngRead, LineEndsAndUpperCaseTypeAreAccepted) {
  std::string text = AngHeader({CubicPhase(1)}, "SqrGrid", 2, 1, 2) + AngLine("1 2 3") +
                     AngLine("1 2 3") + AngLine("0.5 0.25 0.125") + AngLine("1 2 3");
  std::string crlf, cr;
  for (char c : text) {
    // The same text with CR LF and with lone CR line ends, each written to the upper-case name
    // MAP.ANG.
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  for (const std::string& t : {crlf, cr}) {
    const std::string upper = dir.File("MAP.ANG");
    test::WriteBytes(upper, t);
    map = TEBSDMap();
    ASSERT_TRUE(map.Read(upper, 0, false, false));
    EXPECT_EQ(map.XCells, 2);  // square: the longer row length
    // G[2] comes from the third data line, the first pixel of row 1.
    EXPECT_TRUE(SameBits(map.G[2], Stored(0.5, 0.25, 0.125)));
  }
}

}  // namespace
}  // namespace tavrix
