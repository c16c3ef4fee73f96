// Helpers shared by the tests: data files, temporary folders, file bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tavrix::test {

// A file bundled with the project under data/.
std::string BundledData(const std::string& name);

// A real EBSD file of the team's shared data folder (TAVRIX_SHARED_DATA or the
// folder beside the project), or "" when it is not there.
std::string SharedData(const std::string& name);

// Skips the current test with a message when a shared data file is missing.
#define TAVRIX_REQUIRE_SHARED(var, name)                    \
  const std::string var = ::tavrix::test::SharedData(name); \
  if (var.empty()) GTEST_SKIP() << "shared data file " << (name) << " is not available here"

// A file written by the HDF5 fixture step (tests/map/make_hdf5_fixtures.py,
// run by CTest before the tests that need it), or "" when it is not there.
std::string Hdf5Fixture(const std::string& name);

// Fails the current test when an HDF5 fixture file is missing (the fixture
// step did not run: run the tests through ctest).
#define TAVRIX_REQUIRE_HDF5_FIXTURE(var, name)               \
  const std::string var = ::tavrix::test::Hdf5Fixture(name); \
  if (var.empty())                                           \
  GTEST_FAIL() << "HDF5 fixture " << (name)                  \
               << " is missing; run the tests through "      \
                  "ctest, which writes it"

// A fresh temporary folder, removed with its contents at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return fPath; }
  // path() / name as a string.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path fPath;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace tavrix::test
