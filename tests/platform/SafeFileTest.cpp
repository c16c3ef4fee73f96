#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Progress.h"
#include "platform/RecordingPlatform.h"
#include "platform/SafeFile.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

std::size_t FilesIn(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
  return n;
}

TEST(FileWriter, ReplaceWritesCrLfLinesAndRenamesAtCommit) {
  TempDir dir;
  const std::string target = dir.File("out.txt");
  WriteBytes(target, "old contents");
  {
    TFileWriter w(target);
    w.WriteLine("a\tb");
    w.Write('x');
    w.WriteLine("");
    EXPECT_EQ(ReadBytes(target), "old contents");  // untouched until Commit
    w.Commit();
  }
  EXPECT_EQ(ReadBytes(target), "a\tb\r\nx\r\n");
  EXPECT_EQ(FilesIn(dir.path()), 1u);  // no temporary file left behind
}

// A replaced file keeps its mode; a new one gets what the umask leaves of
// 0666, also while other threads create files at the same time.
TEST(FileWriter, ModesFollowTheOldFileOrTheUmask) {
  TempDir dir;
  const mode_t before = ::umask(022);
  const std::string kept = dir.File("kept.txt");
  WriteBytes(kept, "old");
  std::filesystem::permissions(kept, std::filesystem::perms(0600));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&dir, t] {
      for (int k = 0; k < 20; ++k) {
        TFileWriter w(dir.File("new" + std::to_string(t) + "-" + std::to_string(k) + ".txt"));
        w.WriteLine("x");
        w.Commit();
      }
    });
  {
    TFileWriter w(kept);
    w.WriteLine("new");
    w.Commit();
  }
  for (std::thread& t : writers) t.join();
  ::umask(before);
  struct stat st;
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 20; ++k) {
      const std::string made =
          dir.File("new" + std::to_string(t) + "-" + std::to_string(k) + ".txt");
      ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
      EXPECT_EQ(st.st_mode & 07777, 0644u) << made;
    }
  EXPECT_EQ(FilesIn(dir.path()), 81u) << "no temporary file left behind";
}

TEST(FileWriter, ReplaceWithoutCommitLeavesTheOldFileByteIdentical) {
  TempDir dir;
  const std::string target = dir.File("keep.ang");
  WriteBytes(target, "precious\r\n");
  try {
    TFileWriter w(target);
    w.Write("half a fi");
    throw std::runtime_error("writer failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadBytes(target), "precious\r\n");
  EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(FileWriter, LargeOutputsSurviveTheBuffer) {
  TempDir dir;
  const std::string target = dir.File("big.txt");
  std::string chunk(3000, 'z');
  TFileWriter w(target);
  for (int i = 0; i < 1000; ++i) w.Write(chunk);
  w.Write(std::string(3 << 20, 'q'));
  w.Commit();
  EXPECT_EQ(std::filesystem::file_size(target), 3000u * 1000u + (3u << 20));
}

TEST(FileWriter, DirectModeCreatesTheFileAnew) {
  TempDir dir;
  const std::string target = dir.File("stat.txt");
  WriteBytes(target, "a much longer old content");
  TFileWriter w(target, TFileWriter::Mode::Direct);
  w.WriteLine("new");
  w.Commit();
  EXPECT_EQ(ReadBytes(target), "new\r\n");
}

// A window waits for no file system freeing a large old file at once.
TEST(FileWriter, DirectModeEmptiesAnOldFileInStepsAndKeepsItsLinks) {
  struct TCounting : RecordingPlatform {
    int KeepAlives = 0;
    void KeepAlive() override { ++KeepAlives; }
  } desktop;
  ScopedPlatform scope(desktop);
  TempDir dir;
  const std::string target = dir.File("stat.txt");
  const std::string link = dir.File("link.txt");
  WriteBytes(target, std::string(10000, 'x'));
  std::filesystem::create_hard_link(target, link);
  TFileWriter w(target, TProgress::Desktop(1), 3000);
  EXPECT_EQ(desktop.KeepAlives, 3);  // 7000, 4000 and 1000 bytes left
  w.WriteLine("new");
  w.Commit();
  EXPECT_EQ(ReadBytes(target), "new\r\n");
  EXPECT_EQ(ReadBytes(link), "new\r\n");  // the old file, emptied, as "wb" does

  const std::string fresh = dir.File("fresh.txt");
  TFileWriter(fresh, TProgress::Desktop(1), 3000).Commit();
  EXPECT_EQ(ReadBytes(fresh), "");
  EXPECT_EQ(desktop.KeepAlives, 3);
  EXPECT_THROW(TFileWriter(dir.File("no/such/folder.txt"), TProgress::Desktop(1)), FileError);
}

TEST(FileWriter, AFolderThatDoesNotExistIsAFileErrorNamingThePath) {
  TempDir dir;
  const std::string target = dir.File("missing/out.txt");
  for (auto mode : {TFileWriter::Mode::Replace, TFileWriter::Mode::Direct}) {
    try {
      TFileWriter w(target, mode);
      FAIL() << "expected a FileError";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), target);
      EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
          << e.what();
    }
  }
}

// Files committed together all replace their targets, or none does. The
// second rename is made to fail after every check has passed: its temporary
// file's folder is moved away once the files are written.
TEST(FileWriter, FilesCommittedTogetherAreAllReplacedOrNone) {
  for (const bool firstExisted : {true, false}) {
    SCOPED_TRACE(firstExisted ? "first target existed" : "first target new");
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    if (firstExisted) WriteBytes(dir.File("a.txt"), "old a");
    {
      TFileWriter a(dir.File("a.txt")), b(dir.File("sub/b.txt"));
      a.Write("new a");
      b.Write("new b");
      a.Close();
      b.Close();
      std::filesystem::rename(dir.File("sub"), dir.File("moved"));
      try {
        TFileWriter::CommitTogether({&a, &b});
        ADD_FAILURE() << "committed";
      } catch (const FileError& e) {
        EXPECT_EQ(e.path(), dir.File("sub/b.txt"));
      }
    }
    if (firstExisted)
      EXPECT_EQ(ReadBytes(dir.File("a.txt")), "old a");
    else
      EXPECT_FALSE(std::filesystem::exists(dir.File("a.txt")));
    EXPECT_EQ(FilesIn(dir.path()), firstExisted ? 2u : 1u);  // a.txt, moved/: nothing left over
  }

  TempDir dir;
  WriteBytes(dir.File("a.txt"), "old a");
  TFileWriter a(dir.File("a.txt")), b(dir.File("b.txt"));
  a.Write("new a");
  b.Write("new b");
  TFileWriter::CommitTogether({&a, &b});
  EXPECT_EQ(ReadBytes(dir.File("a.txt")), "new a");
  EXPECT_EQ(ReadBytes(dir.File("b.txt")), "new b");
  EXPECT_EQ(FilesIn(dir.path()), 2u);
}

}  // namespace
}  // namespace tavrix
