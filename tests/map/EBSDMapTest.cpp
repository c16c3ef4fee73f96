#include <gtest/gtest.h>

#include "map/EBSDMap.h"
#include "map/MapFormat.h"
#include "platform/Errors.h"
#include "platform/RecordingPlatform.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

TEST(EBSDMap, ANewMapIsEmpty) {
  TEBSDMap map;
  EXPECT_EQ(map.PrjID, 0);
  EXPECT_FALSE(map.square);
  EXPECT_EQ(map.ncol_odd, 0);
  EXPECT_EQ(map.ncol_even, 0);
  EXPECT_EQ(map.XCells, 0);
  EXPECT_EQ(map.YCells, 0);
  EXPECT_EQ(map.stepX, 0.0);
  EXPECT_EQ(map.stepY, 0.0);
  EXPECT_TRUE(map.ListPhase.empty());
  EXPECT_TRUE(map.directory.empty());
  EXPECT_TRUE(map.filename.empty());
  EXPECT_TRUE(map.PhaseID.empty() && map.G.empty() && map.MisL.empty() && map.MisT.empty() &&
              map.BS.empty() && map.BC.empty());
}

TEST(EBSDMap, GetIndexRunsRowByRow) {
  TEBSDMap map;
  map.XCells = 7;
  map.YCells = 5;
  EXPECT_EQ(map.GetIndex(0, 0), 0);
  EXPECT_EQ(map.GetIndex(0, 1), 7);
  EXPECT_EQ(map.GetIndex(6, 4), 34);
  EXPECT_EQ(map.GetIndex(3, 2), 17);
}

TEST(EBSDMap, SetLengthsGivesTheArraysTheirLengths) {
  TEBSDMap map;
  map.XCells = 4;
  map.YCells = 3;
  map.SetLengths(true, false);
  EXPECT_EQ(map.PhaseID.size(), 12u);
  EXPECT_EQ(map.G.size(), 12u);
  EXPECT_EQ(map.MisL.size(), 13u);
  EXPECT_EQ(map.MisT.size(), 16u);
  EXPECT_EQ(map.BC.size(), 12u);
  EXPECT_TRUE(map.BS.empty());
}

TEST(EBSDMap, SetLengthsRefusesAbsurdSizesBeforeAllocating) {
  struct Case {
    int x, y;
  } cases[] = {{0, 5}, {5, 0}, {-3, 4}, {65536, 32768}, {2147483647, 1}};
  for (const Case& c : cases) {
    TEBSDMap map;
    map.XCells = c.x;
    map.YCells = c.y;
    EXPECT_THROW(map.SetLengths(true, true), Error) << c.x << " x " << c.y;
    EXPECT_TRUE(map.PhaseID.empty());
  }
}

TEST(EBSDMap, FileTypeIsTheLastThreeCharacters) {
  EXPECT_EQ(FileType("D:\\scans\\sample.cpr"), "cpr");
  EXPECT_EQ(FileType("ab"), "ab");
  EXPECT_TRUE(HasFileType("x.CPR", "CPR"));
  EXPECT_TRUE(HasFileType("x.Cpr", "CPR"));
  EXPECT_TRUE(HasFileType("x.ANG", "ang"));
  EXPECT_FALSE(HasFileType("x.ctf", "ang"));
  EXPECT_FALSE(HasFileType("ng", "ang"));
}

TEST(EBSDMapRead, AMissingFileIsReportedWithThePathAsPassed) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  EXPECT_FALSE(map.Read("/no/such/dir/sample.ang", 5, true, true));
  ASSERT_EQ(rec.Messages.size(), 1u);
  EXPECT_EQ(rec.Messages[0], "The file /no/such/dir/sample.ang does not exist!");
  EXPECT_TRUE(rec.Posts.empty());
}

TEST(EBSDMap, TheFormatIsChosenByTypeOrExtension) {
  const struct {
    const char* path;
    TMapFormat format;
  } cases[] = {
      {"D:\\scans\\x.CPR", TMapFormat::Project},
      {"x.Ang", TMapFormat::Ang},
      {"x.ctf", TMapFormat::Ctf},
      {"/a/b.CTF", TMapFormat::Ctf},
      {"x.h5oina", TMapFormat::H5oina},
      {"x.H5OINA", TMapFormat::H5oina},
      {"x.h5", TMapFormat::EdaxH5},
      {"x.OH5", TMapFormat::EdaxH5},
      {"a.b/ctf", TMapFormat::Unknown},
      {"x.ctf.txt", TMapFormat::Unknown},
      {"x.hdf5", TMapFormat::Unknown},
      {"ctf", TMapFormat::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(MapFormatOf(c.path), c.format) << c.path;
  EXPECT_STREQ(MapFormatName(TMapFormat::EdaxH5), "EDAX OIM HDF5");
}

TEST(EBSDMapRead, AnUnsupportedTypeIsRefusedWithItsThreeCharacters) {
  test::TempDir dir;
  for (const std::string name : {"map.txt", "ab"}) {
    RecordingPlatform rec;
    ScopedPlatform scope(rec);
    const std::string path = dir.File(name);
    test::WriteBytes(path, "x");
    TEBSDMap map;
    EXPECT_FALSE(map.Read(path, 0, true, true));
    ASSERT_EQ(rec.Messages.size(), 1u);
    const std::string type = name == "ab" ? path.substr(path.size() - 3) : "txt";
    EXPECT_EQ(rec.Messages[0], "This file format" + type + "is not supported!");
  }
}

TEST(EBSDMapSaveAs, AnUnsupportedTargetTypeIsRefused) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  TEBSDMap map;
  EXPECT_FALSE(map.SaveAs("/tmp/out.txt", 0));
  ASSERT_EQ(rec.Messages.size(), 1u);
  EXPECT_EQ(rec.Messages[0], "This file formattxtis not supported!");
}

}  // namespace
}  // namespace tavrix
