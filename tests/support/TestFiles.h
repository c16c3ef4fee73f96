// Data files, temporary folders and file bytes for the tests and the
// benchmarks (no GoogleTest here: tests/support/TestSupport.h adds its
// macros).
#pragma once

#include <filesystem>
#include <string>

namespace tavrix::test {

// A file bundled with the project under data/.
std::string BundledData(const std::string& name);

// A real EBSD file of the team's shared data folder (TAVRIX_SHARED_DATA or the
// folder beside the project), or "" when it is not there.
std::string SharedData(const std::string& name);

// The shared folder's file when it is there, else the bundled one under data/
// ("" when neither is). *Origin, when given, says which: "shared data folder"
// or "bundled data/ (no shared data folder here)". For the benchmarks, which
// run on the bundled maps where the shared folder is absent.
std::string SharedOrBundledData(const std::string& name, std::string* Origin = nullptr);

// A file written by the HDF5 fixture step (tests/map/make_hdf5_fixtures.py,
// run by CTest before the tests that need it), or "" when it is not there.
std::string Hdf5Fixture(const std::string& name);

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
