// Threads read, detect, write and save maps at the same time (a Python
// caller releases the interpreter lock around these calls), two of them
// Channel 5 projects that share the handle table, three of them HDF5 files
// read through one library (serialised unless it was built thread-safe):
// each gets what it gets alone. Run under ThreadSanitizer to see data races.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tavrix/tavrix.h"
#include "tests/support/TestSupport.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

struct TOutcome {
  std::vector<std::int32_t> Ids;
  std::string GrainStat, MisStat;
  std::string Ctf;  // from its third line: the second names the folder
};

std::string FromThirdLine(const std::string& Text) {
  return Text.substr(Text.find('\n', Text.find('\n') + 1) + 1);
}

// A bundled map, or an HDF5 file the fixture step wrote ("edax/...",
// "h5oina/...").
std::string Source(const std::string& Name) {
  return Name.find('/') == std::string::npos ? test::BundledData(Name) : test::Hdf5Fixture(Name);
}

// Everything one map goes through, in Dir: read, detect, statistics, save.
TOutcome Work(const std::string& Dir, const std::string& Name, double Angle, double Downto) {
  const std::string file = Dir + "/" + fs::path(Name).filename().string();
  fs::copy_file(Source(Name), file, fs::copy_options::overwrite_existing);
  if (Name.ends_with(".cpr")) {
    const std::string crc = Name.substr(0, Name.size() - 3) + "crc";
    fs::copy_file(test::BundledData(crc), Dir + "/" + crc, fs::copy_options::overwrite_existing);
  }
  const Map map = read_map(file);
  const Grains grains = detect_grains(map, Angle, Downto);
  const StatisticsFiles files = write_statistics(map, grains);
  save_map(map, Dir + "/out.ctf");
  return {std::vector<std::int32_t>(grains.ids().begin(), grains.ids().end()),
          test::ReadBytes(files.grain_stat), test::ReadBytes(files.mis_stat),
          FromThirdLine(test::ReadBytes(Dir + "/out.ctf"))};
}

TEST(ApiThreads, MapsAtOnceGiveWhatEachGivesAlone) {
  const struct {
    const char* name;
    double angle, downto;
  } jobs[] = {{"ti64-200x200.ang", 10, 5},
              {"defdap-25x25.cpr", 3, 1.5},
              {"defdap-25x25.cpr", 6, 6},
              {"edax/ti64-200x200.h5", 10, 5},
              {"edax/duplex-steel-117x100.h5", 6, 3},
              {"h5oina/lzf.h5oina", 6, 6}};
  constexpr std::size_t kJobs = std::size(jobs);
  for (const auto& job : jobs)
    ASSERT_FALSE(Source(job.name).empty())
        << job.name << " is missing: run the tests through ctest";
  test::TempDir alone;
  std::vector<TOutcome> expected;
  for (std::size_t k = 0; k < kJobs; ++k) {
    const fs::path folder = alone.path() / std::to_string(k);
    fs::create_directory(folder);
    expected.push_back(Work(folder.string(), jobs[k].name, jobs[k].angle, jobs[k].downto));
  }
  for (int round = 0; round < 3; ++round) {
    test::TempDir dir;
    std::vector<TOutcome> got(kJobs);
    std::vector<std::string> errors(kJobs);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < kJobs; ++k) {
      const fs::path folder = dir.path() / std::to_string(k);
      fs::create_directory(folder);
      threads.emplace_back([&, k, folder] {
        try {
          got[k] = Work(folder.string(), jobs[k].name, jobs[k].angle, jobs[k].downto);
        } catch (const std::exception& e) {
          errors[k] = e.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < kJobs; ++k) {
      SCOPED_TRACE(std::string(jobs[k].name) + ", round " + std::to_string(round));
      ASSERT_EQ(errors[k], "");
      EXPECT_EQ(got[k].Ids, expected[k].Ids);
      EXPECT_EQ(got[k].GrainStat, expected[k].GrainStat);
      EXPECT_EQ(got[k].MisStat, expected[k].MisStat);
      EXPECT_TRUE(got[k].Ctf == expected[k].Ctf);
    }
  }
}

}  // namespace
}  // namespace tavrix
