// The pieces of the command line on their own: the progress bar, the PNG
// writer, the JSON strings of `info --json`, and what a command leaves
// behind in the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/Cli.h"
#include "cli/MapInfo.h"
#include "cli/PngWriter.h"
#include "cli/ProgressBar.h"
#include "map/Channel5Lib.h"
#include "platform/Errors.h"
#include "tests/cli/PngTestSupport.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using std::chrono::milliseconds;
using TTime = std::chrono::steady_clock::time_point;

struct ProgressBarTest : ::testing::Test {
  std::ostringstream out;
  TTime now{};
  TProgressBar bar{out, [this] { return now; }};

  std::string Take() {
    std::string s = out.str();
    out.str("");
    return s;
  }
};

TEST_F(ProgressBarTest, DrawsLabelBarAndPercentOnOneLine) {
  bar.Show("Loading", 50);
  EXPECT_EQ(Take(), "\rLoading    [###############               ]  50%");
  now += milliseconds(200);
  bar.Show("Loading", 150);  // clamped
  EXPECT_EQ(Take(), "\rLoading    [##############################] 100%");
}

TEST_F(ProgressBarTest, RedrawsOfOneLabelAreRateLimitedButANewLabelShowsAtOnce) {
  bar.Show("Loading", 1);
  Take();
  for (int p = 2; p < 50; ++p) bar.Show("Loading", p);
  EXPECT_EQ(Take(), "") << "every post within the interval was drawn";
  now += TProgressBar::kRedrawInterval;
  bar.Show("Loading", 50);
  EXPECT_NE(Take().find("50%"), std::string::npos);
  bar.Show("Detecting", 3);
  EXPECT_NE(Take().find("Detecting"), std::string::npos);
}

TEST_F(ProgressBarTest, ClearBlanksTheWholeLineOnceAndOnlyWhenShown) {
  bar.Clear();
  EXPECT_EQ(Take(), "");
  bar.Show("Saving", 7);
  const std::size_t width = Take().size() - 1;  // without the leading CR
  bar.Clear();
  std::string blank(width + 2, ' ');
  blank.front() = blank.back() = '\r';
  EXPECT_EQ(Take(), blank);
  bar.Clear();
  EXPECT_EQ(Take(), "");
  EXPECT_FALSE(bar.Visible());
}

TPicture Checkerboard(std::int32_t W, std::int32_t H) {
  TPicture p(W, H);
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x)
      p.SetColor(x, y, static_cast<std::uint32_t>((x * 37 + y * 101) * 0x010203) & 0xFFFFFF);
  return p;
}

TEST(PngWriter, EncodedPicturesDecodeToTheSamePixels) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{257, 5}}) {
    const TPicture p = Checkerboard(w, h);
    const test::TDecodedPng png = test::DecodePng(EncodePng(p));
    ASSERT_TRUE(png.Ok) << w << " x " << h;
    EXPECT_EQ(png.Width, static_cast<std::uint32_t>(w));
    EXPECT_EQ(png.Height, static_cast<std::uint32_t>(h));
    EXPECT_EQ(png.Rgb, p.Pixels);
  }
}

TEST(PngWriter, RefusesPicturesItCannotWrite) {
  EXPECT_THROW(EncodePng(TPicture()), Error);
  TPicture torn(4, 4);
  torn.Pixels.resize(5);
  EXPECT_THROW(EncodePng(torn), Error);
}

TEST(PngWriter, AFailedWriteNamesTheFileAndLeavesAnOldOneAsItWas) {
  test::TempDir dir;
  const std::string missing = dir.File("no-such-folder/map.png");
  try {
    WritePng(missing, Checkerboard(2, 2));
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  const std::string file = dir.File("map.png");
  test::WriteBytes(file, "old");
  WritePng(file, Checkerboard(2, 2));
  EXPECT_TRUE(test::DecodePng(test::ReadBytes(file)).Ok);
  // Only the picture itself is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(JsonText, StringsAreEscapedAndAlwaysValidUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Nickel", "\"Nickel\""},
      {"a \"b\" \\ c", R"("a \"b\" \\ c")"},
      {"line\r\nnext\ttab\x01", R"("line\r\nnext\ttab\u0001")"},
      {"\xC2\xB5m", "\"\xC2\xB5m\""},            // UTF-8 stays
      {"\xB5m \xB0", "\"\xC2\xB5m \xC2\xB0\""},  // code page 1252 becomes UTF-8
      {"\xE2\x82", "\"\xC3\xA2\xE2\x80\x9A\""},  // a cut UTF-8 sequence is 1252 text too
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

// Every command ends the life of the maps it read: a batch over many
// projects must not keep them all open. The first handle is free again
// afterwards exactly when nothing was left open.
TEST(Commands, CloseTheProjectsTheyRead) {
  test::TempDir dir;
  const std::string project = test::BundledData("defdap-25x25.cpr");
  const std::string copy = dir.File("map.cpr");
  std::filesystem::copy_file(project, copy);
  std::filesystem::copy_file(test::BundledData("defdap-25x25.crc"), dir.File("map.crc"));
  const std::string ctf = dir.File("out.ctf");
  const std::vector<std::vector<const char*>> commands = {
      {"tavrix-cli", "info", copy.c_str()},
      {"tavrix-cli", "detect", copy.c_str(), "--seed", "1"},
      {"tavrix-cli", "convert", copy.c_str(), ctf.c_str()},
  };
  for (const auto& args : commands) {
    std::ostringstream out, err;
    ASSERT_EQ(RunCli(static_cast<int>(args.size()), args.data(), out, err, false), kExitSuccess)
        << args[1] << ": " << err.str();
    const std::int32_t handle = PrjOpen(copy, 0);
    EXPECT_EQ(handle, 1) << args[1] << " left a project open";
    PrjClose(handle);
  }
}

}  // namespace
}  // namespace tavrix
