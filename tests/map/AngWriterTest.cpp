#include <gtest/gtest.h>

#include <cmath>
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

std::vector<std::string> SplitCRLF(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  EXPECT_EQ(from, text.size()) << "text after the last CR LF";
  return lines;
}

std::vector<std::string> SplitLF(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

class AngWrite : public ::testing::Test {
 protected:
  // A 3 x 2 square map with a cubic phase 1 and a hexagonal phase 2, data
  // lines of 8, 10 and 14 words, one pixel not indexed.
  void SetUp() override {
    header = AngHeader({HexPhase(2), CubicPhase(1)}, "SqrGrid", 3, 3, 2);
    data = {
        "  5.79362   2.23152   0.89763      0.00000      0.00000 126.0  0.667  1",
        AngLine("1.00000 0.50000 0.25000", "2000.0", "0.900", "2"),
        AngLine("12.56637 12.56637 12.56637", "0.0", "-1.000", "0", "   -816 180.000"),
        "\t0.1 0.2 0.3 1.0 0.5 33.5 0.1 1 7 8 9 10 11 12",
        AngLine("3.00000 1.00000 6.20000", "150.0", "0.500", "1"),
        AngLine("0.00000 0.00000 0.00000", "150.0", "0.500", "1"),
    };
    for (std::string& d : data)
      if (!d.empty() && d.back() == '\n') d.pop_back();
    text = header;
    for (const std::string& d : data) text += d + "\n";
    source = dir.File("source.ang");
    test::WriteBytes(source, text);
    ASSERT_TRUE(map.Read(source, 0, true, false));
  }

  test::TempDir dir;
  RecordingPlatform rec;
  ScopedPlatform scope{rec};
  std::string header, text, source;
  std::vector<std::string> data;
  TEBSDMap map;
};

TEST_F(AngWrite, CopiesTheTemplateAndRewritesIndexedDataLines) {
  const std::vector<TQuat> before = map.G;
  const std::string target = dir.File("out.ang");
  ASSERT_TRUE(map.SaveAs(target, 0));
  EXPECT_EQ(map.G, before);  // the writer keeps the map's orientations
  EXPECT_EQ(map.filename, source);

  const std::vector<std::string> out = SplitCRLF(test::ReadBytes(target));
  const std::vector<std::string> head = SplitLF(header);
  ASSERT_EQ(out.size(), head.size() + data.size());
  for (std::size_t k = 0; k < head.size(); ++k) EXPECT_EQ(out[k], head[k]);
  const std::size_t d = head.size();
  // Eight words: the line ends after the phase field.
  EXPECT_EQ(out[d].size(), 3 * 10 + 2 * 13 + 2 * 7 + 2);
  EXPECT_EQ(out[d].substr(30), "     0.00000      0.00000  126.0  0.667  1");
  // Ten words: all ten fields in the fixed layout.
  EXPECT_EQ(out[d + 1].substr(30), "     0.00000      0.00000 2000.0  0.900  2   1234  1.250");
  // Not indexed: the template line as it stood.
  EXPECT_EQ(out[d + 2], data[2]);
  // Fourteen words: the fields past the tenth follow, one blank each.
  EXPECT_EQ(out[d + 3].substr(30),
            "         1.0          0.5   33.5    0.1  1      7      8 9 10 11 12");
  // The angles: %9.5f of the file-frame angles.
  EXPECT_EQ(out[d + 5].substr(0, 30), "  0.00000   0.00000   0.00000 ");
  EXPECT_EQ(out[d + 4].substr(0, 30), "  3.00000   1.00000   6.20000 ");
}

TEST_F(AngWrite, ReadingTheOutputGivesTheSamePhasesAndOrientations) {
  const std::string target = dir.File("out.ang");
  ASSERT_TRUE(map.SaveAs(target, 0));
  TEBSDMap again;
  ASSERT_TRUE(again.Read(target, 0, true, false));
  EXPECT_EQ(again.PhaseID, map.PhaseID);
  EXPECT_EQ(again.BC, map.BC);
  for (std::size_t i = 0; i < map.G.size(); ++i) {
    if (map.PhaseID[i] == 0) continue;
    const std::int32_t group = map.ListPhase[map.PhaseID[i] - 1]->LaueGroup;
    // Within the rounding of %9.5f.
    EXPECT_LT(MisorientationAngle(again.G[i], map.G[i], group), 5e-5) << i;
    if (group == 9)  // pi/6 added by the writer and again by the reader: 60 degrees about c
      EXPECT_NEAR(MisorientationAngle(again.G[i], map.G[i], 1), M_PI / 3, 5e-5) << i;
    else
      EXPECT_LT(MisorientationAngle(again.G[i], map.G[i], 1), 5e-5) << i;
  }
}

TEST_F(AngWrite, TheTemplateMayBeTheTargetItself) {
  const std::vector<TQuat> before = map.G;
  ASSERT_TRUE(map.SaveAs(source, 0));
  TEBSDMap again;
  ASSERT_TRUE(again.Read(source, 0, false, false));
  EXPECT_EQ(again.PhaseID, map.PhaseID);
  EXPECT_EQ(map.G, before);
  const std::vector<std::string> lines = SplitCRLF(test::ReadBytes(source));
  EXPECT_EQ(lines.size(), SplitLF(text).size());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(AngWrite, AFailureLeavesTheOldFileByteIdentical) {
  const std::string target = dir.File("keep.ang");
  const std::string old = "old contents\r\n";
  auto expectUnchanged = [&](const std::string& templateText, const std::string& expected,
                             std::int64_t line) {
    SCOPED_TRACE(expected);
    test::WriteBytes(target, old);
    test::WriteBytes(source, templateText);
    try {
      map.SaveAs(target, 0);
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), source);
      EXPECT_EQ(e.line(), line);
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::ReadBytes(target), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
        << "a temporary file was left behind";
  };
  const std::int64_t first = static_cast<std::int64_t>(SplitLF(header).size()) + 1;
  // Too few data lines in the template.
  std::string shortText = header + data[0] + "\n" + data[1] + "\n";
  expectUnchanged(shortText, "a data line for the pixel in column 2, row 0", first + 2);
  // Nine words, or fewer than eight, on a line of an indexed pixel.
  std::string nine = header + data[0] + " 5\n";
  for (std::size_t k = 1; k < data.size(); ++k) nine += data[k] + "\n";
  expectUnchanged(nine, "eight, or ten or more, words on a data line, found 9", first);
  std::string seven = header + "1 2 3 4 5 6 7\n";
  for (std::size_t k = 1; k < data.size(); ++k) seven += data[k] + "\n";
  expectUnchanged(seven, "found 7", first);
  // A template of another grid.
  std::string other = AngHeader({HexPhase(2), CubicPhase(1)}, "SqrGrid", 4, 4, 2);
  for (const std::string& d : data) other += d + "\n";
  expectUnchanged(other, "a template of 3 columns", 21);
}

TEST_F(AngWrite, AMapFromAProjectAsksForATemplate) {
  const std::string target = dir.File("out.ang");
  const std::string templatePath = dir.File("template.ang");
  test::WriteBytes(templatePath, text);
  map.filename = dir.File("project.Cpr");
  map.directory = dir.path().string() + "/";
  // Cancelled: false, nothing written.
  EXPECT_FALSE(map.SaveAs(target, 0));
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_EQ(rec.Messages.size(), 1u);
  EXPECT_EQ(rec.Messages[0],
            "Impossible to write an ANG file. Please select an original ANG file that will be "
            "copied and modified.");
  ASSERT_EQ(rec.Dialogs.size(), 1u);
  EXPECT_TRUE(rec.Dialogs[0].Save);
  EXPECT_EQ(rec.Dialogs[0].Filter, "TSL files|*.ang");
  // A chosen template is copied.
  rec.DialogAnswers.push_back(templatePath);
  map.square = false;
  ASSERT_TRUE(map.SaveAs(target, 0));
  EXPECT_TRUE(map.square);  // set from the template
  EXPECT_EQ(map.filename, dir.File("project.Cpr"));
  EXPECT_EQ(SplitCRLF(test::ReadBytes(target)).size(), SplitLF(text).size());
}

TEST(AngWriteGrid, HexagonalFillersConsumeNoLineAndProgressIsPostedPerRow) {
  test::TempDir dir;
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  // 10 x 10 hexagonal: 10 pixels in odd rows, 9 in even ones.
  std::string text = AngHeader({CubicPhase(1)}, "HexGrid", 10, 9, 10);
  int lines = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < (y % 2 ? 9 : 10); ++x, ++lines)
      text += AngLine(std::to_string(0.0625 * (1 + lines % 50)) + " 0.5 0.25");
  const std::string source = dir.File("hex.ang");
  test::WriteBytes(source, text);
  TEBSDMap map;
  ASSERT_TRUE(map.Read(source, 0, false, false));
  rec.Posts.clear();
  const std::string target = dir.File("out.ang");
  ASSERT_TRUE(map.SaveAs(target, 8));
  EXPECT_EQ(rec.ProgressPositions(8), (std::vector<int>{9, 19, 29, 39, 49, 59, 69, 79, 89}));
  const std::vector<std::string> out = SplitCRLF(test::ReadBytes(target));
  const std::size_t head = SplitLF(AngHeader({CubicPhase(1)}, "HexGrid", 10, 9, 10)).size();
  ASSERT_EQ(out.size(), head + lines);
  // Each written line carries the angles of its own template line.
  const std::vector<std::string> in = SplitLF(text);
  for (std::size_t k = head; k < out.size(); ++k)
    EXPECT_EQ(std::stod(out[k].substr(0, 9)), std::stod(in[k].substr(0, 12))) << k;
}

TEST(AngWriteGrid, ATemplateThatRepeatsGridLinesIsReadAsTheReaderReadsIt) {
  // The reader takes the first "# GRID:" and "# NCOLS_ODD:" lines and the
  // lines after them; later ones are other header lines. Read by the last
  // ones, the template below would be a hexagonal grid of rows of 3 and 2,
  // and the file written from it would end one line short of its header.
  test::TempDir dir;
  std::string text = AngHeader({CubicPhase(1)}, "SqrGrid", 3, 3, 2) +
                     "# GRID: HexGrid\n# NCOLS_ODD: 3\n# NCOLS_EVEN: 2\n";
  for (int k = 0; k < 6; ++k) text += AngLine(std::to_string(0.25 * (k + 1)) + " 0.5 0.25");
  const std::string source = dir.File("twice.ang");
  test::WriteBytes(source, text);
  TEBSDMap map;
  ASSERT_TRUE(map.Read(source, 0, true, false));
  ASSERT_TRUE(map.square);
  const std::string target = dir.File("out.ang");
  ASSERT_TRUE(map.SaveAs(target, 0));
  EXPECT_TRUE(map.square);
  EXPECT_EQ(map.ncol_even, 3);
  TEBSDMap again;
  ASSERT_TRUE(again.Read(target, 0, true, false));
  EXPECT_EQ(again.PhaseID, map.PhaseID);
  for (std::size_t i = 0; i < map.G.size(); ++i)
    EXPECT_LT(MisorientationAngle(again.G[i], map.G[i], 11), 5e-5) << i;
}

}  // namespace
}  // namespace tavrix
