// A map owns the Channel 5 project it was read from: it closes it when it
// ends, shares it with its copies, and never closes another map's project.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "map/Channel5Lib.h"
#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "tests/map/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::TempDir;

bool IsOpen(std::int32_t PrjID) {
  try {
    PrjGetXCells(PrjID);
    return true;
  } catch (const Error&) {
    return false;
  }
}

std::string Project(const TempDir& dir,
                    std::vector<test::TRecord> records = test::SampleRecords(4)) {
  return test::WriteProjectFiles(dir, "m", test::SmallCpr(2, 2), test::RecordBytes(records));
}

TEST(ProjectOwnership, AMapClosesItsProjectWhenItEndsAndItsCopiesShareIt) {
  TempDir dir;
  const std::string path = Project(dir);
  std::int32_t id = 0;
  {
    std::optional<TEBSDMap> map(std::in_place);
    map->Load(path, TReadOptions{});
    id = map->PrjID;
    ASSERT_TRUE(IsOpen(id));
    TEBSDMap copy;
    copy.assign(*map);
    EXPECT_EQ(copy.PrjID, id);
    map.reset();
    EXPECT_TRUE(IsOpen(id)) << "the copy still holds the project";

    TEBSDMap moved(std::move(copy));
    EXPECT_EQ(moved.PrjID, id);
    EXPECT_EQ(copy.PrjID, 0);  // NOLINT(bugprone-use-after-move): a moved-from map holds none
    EXPECT_TRUE(IsOpen(id));
  }
  EXPECT_FALSE(IsOpen(id));
}

TEST(ProjectOwnership, AReadThatFailsHalfWayClosesTheProject) {
  TempDir dir;
  auto records = test::SampleRecords(4);
  records[3].Phase = 7;  // a phase the project does not have
  const std::string path = Project(dir, records);
  const std::int32_t free = PrjOpen(path, 0);
  PrjClose(free);
  TEBSDMap map;
  EXPECT_THROW(map.Read(path, 0, true, true), FileError);
  EXPECT_EQ(map.PrjID, 0);
  EXPECT_FALSE(IsOpen(free));
}

// A number closed from elsewhere may be handed out again: letting go of the
// old share must not close the new project.
TEST(ProjectOwnership, AHandleClosedFromElsewhereLeavesTheNextProjectAlone) {
  TempDir dir;
  const std::string path = Project(dir);
  std::int32_t other = 0;
  {
    TEBSDMap map;
    map.Load(path, TReadOptions{});
    PrjClose(map.PrjID);
    other = PrjOpen(path, 0);
    ASSERT_EQ(other, map.PrjID);
  }
  EXPECT_TRUE(IsOpen(other));
  PrjClose(other);

  // A number that named no open project when it was given owns nothing, even
  // once a project is opened under it.
  const std::int32_t raw = PrjOpen(path, 0);
  std::int32_t later = 0;
  {
    TEBSDMap map;
    map.PrjID = raw + 1;
    later = PrjOpen(path, 0);
    ASSERT_EQ(later, raw + 1);
  }
  EXPECT_TRUE(IsOpen(later));
  PrjClose(later);
  PrjClose(raw);
}

}  // namespace
}  // namespace tavrix
