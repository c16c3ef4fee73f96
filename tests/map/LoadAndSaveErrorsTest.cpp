// Load and Save, the map's own calls under Read and SaveAs: every failure is
// an error of its own class, nothing is shown or asked, progress goes to a
// callback and a cancel flag stops the work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "map/Channel5Lib.h"
#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/map/AngFixtures.h"
#include "tests/map/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::AngHeader;
using test::AngLine;
using test::CubicPhase;
using test::Replaced;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string TenByTenAng() {
  std::string text = AngHeader({CubicPhase(1)}, "SqrGrid", 10, 10, 10);
  for (int k = 0; k < 100; ++k) text += AngLine("1 2 3");
  return text;
}

// The lowest handle free now: the one the next PrjOpen gives.
std::int32_t NextHandle(const std::string& Project) {
  const std::int32_t h = PrjOpen(Project, 0);
  PrjClose(h);
  return h;
}

struct LoadErrors : ::testing::Test {
  RecordingPlatform rec;  // must stay silent: Load never shows or asks anything
  ScopedPlatform scope{rec};
  TempDir dir;

  void TearDown() override {
    EXPECT_TRUE(rec.Messages.empty());
    EXPECT_TRUE(rec.Prompts.empty());
    EXPECT_TRUE(rec.Posts.empty());
    EXPECT_EQ(rec.PumpCount, 0u);
  }
};

TEST_F(LoadErrors, EachFailureHasItsClassAndTheTextTheDesktopShows) {
  const std::string missing = dir.File("missing.ang");
  test::WriteBytes(dir.File("map.txt"), "Channel Text File\r\n");
  const std::string broken = dir.File("broken.cpr");
  test::WriteBytes(broken, test::SmallCpr(2, 2));  // no .crc beside it
  test::WriteBytes(dir.File("tri.ang"), Replaced(TenByTenAng(), "SqrGrid", "TriGrid"));
  test::WriteBytes(dir.File("points.cpr"), "[General]\r\nJobMode=Interactive\r\n");
  const std::string noLaue = test::WriteProjectFiles(
      dir, "nolaue", Replaced(test::SmallCpr(2, 2), "LaueGroup=9\r\nSpaceGroup=194\r\n", ""),
      test::RecordBytes(test::SampleRecords(4)));

  const struct {
    std::string path;
    std::function<void(const Error&)> check;
  } cases[] = {
      {missing,
       [&](const Error& e) {
         ASSERT_NE(dynamic_cast<const FileNotFound*>(&e), nullptr);
         EXPECT_EQ(std::string(e.what()), "The file " + missing + " does not exist!");
         EXPECT_EQ(static_cast<const FileError&>(e).path(), missing);
       }},
      {dir.path().string(),
       [](const Error& e) { EXPECT_NE(dynamic_cast<const FileNotFound*>(&e), nullptr); }},
      {dir.File("map.txt"),
       [](const Error& e) {
         ASSERT_NE(dynamic_cast<const UnsupportedFormat*>(&e), nullptr);
         EXPECT_STREQ(e.what(), "This file formattxtis not supported!");
       }},
      {broken,
       [](const Error& e) {
         ASSERT_NE(dynamic_cast<const ProjectError*>(&e), nullptr);
         EXPECT_THAT(e.what(), StartsWith(std::string(kOpenProjectFailed) + "\n"));
         EXPECT_THAT(e.what(), HasSubstr("data file is missing"));
       }},
      {dir.File("tri.ang"),
       [&](const Error& e) {
         ASSERT_NE(dynamic_cast<const UnsupportedGrid*>(&e), nullptr);
         EXPECT_EQ(static_cast<const FileError&>(e).line(), 12) << "the line of \"# GRID:\"";
         EXPECT_THAT(e.what(), HasSubstr("SqrGrid or HexGrid, found 'TriGrid'"));
       }},
      {dir.File("points.cpr"),
       [](const Error& e) {
         ASSERT_NE(dynamic_cast<const UnsupportedGrid*>(&e), nullptr);
         EXPECT_THAT(e.what(), HasSubstr("points.cpr"));
       }},
      {noLaue,
       [](const Error& e) {
         const auto* missingLaue = dynamic_cast<const LaueGroupMissing*>(&e);
         ASSERT_NE(missingLaue, nullptr);
         EXPECT_EQ(missingLaue->phase_name(), "Ti-Hex");
         EXPECT_THAT(e.what(), HasSubstr("\"Ti-Hex\" has no Laue group"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TEBSDMap map;
    try {
      map.Load(c.path, TReadOptions{});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      c.check(e);
    }
    EXPECT_EQ(map.PrjID, 0) << "a read that fails leaves no project open";
  }
}

TEST_F(LoadErrors, TheCallersLaueGroupIsTakenWithoutAsking) {
  const std::string path = test::WriteProjectFiles(
      dir, "nolaue", Replaced(test::SmallCpr(2, 2), "LaueGroup=9\r\nSpaceGroup=194\r\n", ""),
      test::RecordBytes(test::SampleRecords(4)));
  TEBSDMap map;
  TReadOptions options;
  options.Laue.Group = 8;
  map.Load(path, options);
  EXPECT_EQ(map.ListPhase[1]->LaueGroup, 8);
  EXPECT_EQ(map.ListPhase[1]->Sym.size(), 6u);
  EXPECT_EQ(map.ListPhase[0]->LaueGroup, 11) << "a phase with a group keeps it";
}

// The callback sees the positions the desktop's window gets, and no message
// is pumped for it.
TEST(LoadProgress, TheCallbackGetsTheDesktopsPositions) {
  TempDir dir;
  const std::string path = dir.File("map.ang");
  test::WriteBytes(path, TenByTenAng());
  const std::string project = test::WriteProjectFiles(dir, "m", test::SmallCpr(7, 3),
                                                      test::RecordBytes(test::SampleRecords(21)));
  for (const std::string& p : {path, project}) {
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    TEBSDMap desktop;
    ASSERT_TRUE(desktop.Read(p, 5, true, true));
    const std::uint64_t desktopPumps = rec.PumpCount;

    std::vector<int> seen;
    TReadOptions options;
    options.Progress = TProgress([&seen](int Position) { seen.push_back(Position); }, nullptr);
    TEBSDMap library;
    library.Load(p, options);
    EXPECT_EQ(seen, rec.ProgressPositions(5)) << p;
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(rec.PumpCount, desktopPumps) << "the library pumps nothing";
    EXPECT_EQ(library.G, desktop.G);
  }
}

// A set flag stops a read at its next row and closes what it opened; a save
// stopped part-way leaves the file it would replace byte-identical.
TEST(LoadCancel, AFlagSetPartWayStopsReadsAndSaves) {
  TempDir dir;
  const std::string ang = dir.File("map.ang");
  test::WriteBytes(ang, TenByTenAng());
  const std::string project = test::WriteProjectFiles(dir, "m", test::SmallCpr(10, 10),
                                                      test::RecordBytes(test::SampleRecords(100)));
  const std::int32_t free = NextHandle(project);
  for (const std::string& p : {ang, project}) {
    std::atomic<bool> cancel{false};
    int posts = 0;
    TReadOptions options;
    options.Progress = TProgress(
        [&](int) {
          if (++posts == 3) cancel = true;
        },
        &cancel);
    TEBSDMap map;
    EXPECT_THROW(map.Load(p, options), Cancelled) << p;
    EXPECT_EQ(posts, 5) << "stops at the start of the next row (a post every second pixel)";
    EXPECT_EQ(map.PrjID, 0);
  }
  EXPECT_EQ(NextHandle(project), free);

  TEBSDMap map;
  map.Load(project, TReadOptions{});
  for (const char* name : {"old.ctf", "old.cpr", "old.ang"}) {
    const std::string target = dir.File(name);
    test::WriteBytes(target, "old bytes");
    std::atomic<bool> cancel{false};
    TSaveOptions options;
    options.AngTemplate = ang;
    options.Progress = TProgress([&](int) { cancel = true; }, &cancel);
    EXPECT_THROW(map.Save(target, options), Cancelled) << name;
    EXPECT_EQ(test::ReadBytes(target), "old bytes") << name;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 6)
      << "no temporary file is left behind";
}

TEST(SaveErrors, TargetsThatCannotBeWrittenAreRefusedBeforeAnythingIsWritten) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TempDir dir;
  auto records = test::SampleRecords(4);
  records[2].Phase = 1;  // phases 0 and 1 only: the template has one phase block
  const std::string project =
      test::WriteProjectFiles(dir, "m", test::SmallCpr(2, 2), test::RecordBytes(records));
  TEBSDMap fromProject;
  fromProject.Load(project, TReadOptions{});
  const std::string ang = dir.File("map.ang");
  test::WriteBytes(ang, AngHeader({CubicPhase(1)}, "SqrGrid", 2, 2, 2) + AngLine("1 2 3") +
                            AngLine("1 2 3") + AngLine("1 2 3") + AngLine("1 2 3"));
  TEBSDMap fromAng;
  fromAng.Load(ang, TReadOptions{});

  EXPECT_THROW(fromAng.Save(dir.File("out.txt"), {}), UnsupportedFormat);
  try {
    fromAng.Save(dir.File("out.cpr"), {});
    ADD_FAILURE() << "an ANG map saved as a project";
  } catch (const UnsupportedFormat& e) {
    EXPECT_STREQ(e.what(), "Impossible to convert a ang file in a CPR");
  }
  try {
    fromProject.Save(dir.File("out.ang"), {});
    ADD_FAILURE() << "an ANG file without a template";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("give the ANG file to copy"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.ang")));
  EXPECT_TRUE(rec.Messages.empty());
  EXPECT_TRUE(rec.Dialogs.empty());

  // With the template the ANG file is written: the indexed pixels read back
  // to the map's orientations (to the file's five decimals).
  TSaveOptions options;
  options.AngTemplate = ang;
  fromProject.Save(dir.File("out.ang"), options);
  TEBSDMap back;
  back.Load(dir.File("out.ang"), TReadOptions{});
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(back.PhaseID[i], 1);
    EXPECT_LT(MisorientationAngle(back.G[i], fromProject.G[i], 1), 1e-4) << i;
  }
}

}  // namespace
}  // namespace tavrix
