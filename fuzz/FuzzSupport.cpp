#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "fuzz/MapChecks.h"
#include "tavrix/grains.h"

namespace tavrix::fuzz {

namespace {

// Maps above this many pixels are only read: detection and saving would
// slow every run down without finding more.
constexpr std::int64_t kMaxUsedPixels = 4096;

std::string MakeWorkFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrix-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
  static std::string removeAtExit;
  removeAtExit = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(removeAtExit, ec);
  });
  return pattern;
}

[[noreturn]] void Broken(const std::string& What) {
  std::fprintf(stderr, "a map that loaded breaks its promise: %s\n", What.c_str());
  std::abort();
}

}  // namespace

const std::string& WorkFolder() {
  static const std::string folder = MakeWorkFolder();
  return folder;
}

std::string WriteInput(const std::string& Name, std::string_view Bytes) {
  const std::string path = WorkFolder() + "/" + Name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  if (const char* keep = std::getenv("TAVRIX_FUZZ_KEEP"); keep && *keep) {
    std::filesystem::create_directories(keep);
    std::filesystem::copy_file(path, std::filesystem::path(keep) / Name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  return path;
}

void Refused(const Error& Answer) {
  static const bool verbose = std::getenv("TAVRIX_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "refused: %s\n", Answer.what());
}

void UseMap(const Map& Loaded, bool SaveAsProject) {
  if (Loaded.pixel_count() > kMaxUsedPixels) return;
  if (const std::string broken = BrokenPromise(Loaded); !broken.empty()) Broken(broken);
  for (const auto& [angle, downto] : {std::pair{5.0, 5.0}, std::pair{10.0, 2.0}}) {
    try {
      const Grains grains = detect_grains(Loaded, angle, downto);
      if (const std::string broken = BrokenPromise(Loaded, grains); !broken.empty()) Broken(broken);
    } catch (const Error&) {
    }
  }
  // Saved and read again, the map must come back.
  const std::string folder = WorkFolder();
  for (const auto& [name, as] :
       {std::pair{"saved.ctf", TSavedAs::Ctf}, std::pair{"saved.ang", TSavedAs::Ang},
        std::pair{"saved.cpr", TSavedAs::Project}}) {
    if (as == TSavedAs::Project && !SaveAsProject) continue;
    try {
      save_map(Loaded, folder + "/" + name);
    } catch (const Error&) {
      continue;
    }
    ReadOptions options;
    options.laue_group = 11;
    std::optional<Map> again;
    try {
      again.emplace(read_map(folder + "/" + name, options));
    } catch (const Error& e) {
      Broken(std::string("a saved map that cannot be read again: ") + e.what());
    }
    if (const std::string lost = LostInSaving(Loaded, *again, as); !lost.empty())
      Broken("a map saved as " + std::string(name) + " comes back with " + lost);
  }
}

}  // namespace tavrix::fuzz
