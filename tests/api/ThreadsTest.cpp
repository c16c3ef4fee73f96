// Two threads read, detect, write and save two maps at the same time (a
// Python caller releases the interpreter lock around these calls): each gets
// what it gets alone. Run under ThreadSanitizer to see data races.
#include <gtest/gtest.h>

#include <filesystem>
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

// Everything one map goes through, in Dir: read, detect, statistics, save.
TOutcome Work(const std::string& Dir, const std::string& Name, double Angle, double Downto) {
  fs::copy_file(test::BundledData(Name), Dir + "/" + Name, fs::copy_options::overwrite_existing);
  if (Name.ends_with(".cpr")) {
    const std::string crc = Name.substr(0, Name.size() - 3) + "crc";
    fs::copy_file(test::BundledData(crc), Dir + "/" + crc, fs::copy_options::overwrite_existing);
  }
  const Map map = read_map(Dir + "/" + Name);
  const Grains grains = detect_grains(map, Angle, Downto);
  const StatisticsFiles files = write_statistics(map, grains);
  save_map(map, Dir + "/out.ctf");
  return {std::vector<std::int32_t>(grains.ids().begin(), grains.ids().end()),
          test::ReadBytes(files.grain_stat), test::ReadBytes(files.mis_stat),
          FromThirdLine(test::ReadBytes(Dir + "/out.ctf"))};
}

TEST(ApiThreads, TwoMapsAtOnceGiveWhatEachGivesAlone) {
  const struct {
    const char* name;
    double angle, downto;
  } jobs[] = {{"ti64-200x200.ang", 10, 5}, {"defdap-25x25.cpr", 3, 1.5}};
  test::TempDir alone;
  std::vector<TOutcome> expected;
  for (const auto& j : jobs) {
    fs::create_directory(alone.path() / j.name);
    expected.push_back(Work((alone.path() / j.name).string(), j.name, j.angle, j.downto));
  }
  for (int round = 0; round < 3; ++round) {
    test::TempDir dir;
    std::vector<TOutcome> got(2);
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < 2; ++k) {
      fs::create_directory(dir.path() / jobs[k].name);
      threads.emplace_back([&, k] {
        try {
          got[k] = Work((dir.path() / jobs[k].name).string(), jobs[k].name, jobs[k].angle,
                        jobs[k].downto);
        } catch (const std::exception& e) {
          errors[k] = e.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < 2; ++k) {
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
