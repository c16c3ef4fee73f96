/*
 * Locates test data files, makes temporary folders that remove themselves, and reads or writes
 * whole files as byte strings. The path lookups use the error_code overload of is_regular_file, so
 * a missing or inaccessible path yields "" instead of an exception.
 */
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/support/TestFiles.h"

namespace tavrix::test {

std::string BundledData(const std::string& name) {
  return std::string(TAVRIX_TEST_DATA_DIR) + "/" + name;
}

std::string SharedData(const std::string& name) {
  const char* env = std::getenv("TAVRIX_SHARED_DATA");
  // A set, non-empty TAVRIX_SHARED_DATA takes precedence over the built-in default folder.
  std::filesystem::path dir = env && *env ? env : TAVRIX_SHARED_DATA_DIR_DEFAULT;
  std::filesystem::path file = dir / name;
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) ? file.string() : std::string();
}

std::string SharedOrBundledData(const std::string& name, std::string* Origin) {
  std::string file = SharedData(name);
  if (!file.empty()) {
    if (Origin) *Origin = "shared data folder";
    return file;
  }
  std::error_code ec;
  file = BundledData(name);
  // The bundled path is checked as well, so "" means neither copy exists.
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  if (Origin) *Origin = "bundled data/ (no shared data folder here)";
  return file;
}

std::string Hdf5Fixture(const std::string& name) {
  const std::filesystem::path file = std::filesystem::path(TAVRIX_HDF5_FIXTURE_DIR) / name;
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) ? file.string() : std::string();
}

TempDir::TempDir() {
  std::random_device rd;
  // Tries random names under the system temp folder. create_directory returns false when a name is
  // already taken, so up to 100 names are tried before throwing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("tavrix-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      fPath = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(fPath, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (fPath / name).string();
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // Checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tavrix::test
