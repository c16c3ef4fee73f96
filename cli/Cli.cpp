#include "cli/Cli.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/GrainColours.h"
#include "cli/ErrorText.h"
#include "cli/MapInfo.h"
#include "cli/PngWriter.h"
#include "cli/ProgressBar.h"
#include "map/EBSDMap.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"
#include "tavrix/tavrix.h"

namespace tavrix {

namespace {

constexpr const char* kUsage =
    "Usage: tavrix-cli COMMAND ARGUMENTS [OPTIONS]\n"
    "\n"
    "Grain detection for EBSD orientation maps (TSL .ang files, Channel 5 .cpr projects,\n"
    "Oxford .ctf and .h5oina files, EDAX .h5/.oh5 files).\n"
    "\n"
    "Commands:\n"
    "  detect MAP... [--angle DEG] [--downto DEG] [--png FILE] [--seed N] [--no-band-contrast]\n"
    "                [--ipf FILE] [--ipf-axis x|y|z] [--boundaries FILE]\n"
    "                [--background band-contrast|ipf|grains] [--grains-csv FILE]\n"
    "      Detect the grains of each map, write MAP_GrainStat_A_B.txt and\n"
    "      MAP_MisStat_A_B.txt next to it (A and B: the two angles) and print\n"
    "      \"<n> Grains detected\" (after \"MAP: \" when several maps are given).\n"
    "      --angle DEG         misorientation threshold in degrees (default 6)\n"
    "      --downto DEG        Tavrix method: complete open boundaries down to DEG\n"
    "                          (default: the --angle text, i.e. the threshold fill only)\n"
    "      --png FILE          write the coloured grain map as a PNG file\n"
    "      --seed N            fixed grain colours (default: new colours on every run)\n"
    "      --no-band-contrast  flat grain colours, not shaded by band contrast\n"
    "      --ipf FILE          write the IPF map (TSL colours) as a PNG of the map's size\n"
    "      --ipf-axis AXIS     the sample axis of the IPF colours: x, y or z (default z)\n"
    "      --boundaries FILE   write the boundaries as a PNG, 3 pixels per map pixel:\n"
    "                          threshold boundaries black, completion segments red\n"
    "      --background WHAT   what --boundaries draws over: band-contrast (default),\n"
    "                          ipf or grains\n"
    "      --grains-csv FILE   write the per-grain table as CSV\n"
    "      With several maps each FILE must contain {}, replaced by each map's base name.\n"
    "  key MAP FILE [--size N]\n"
    "      Write the IPF colour key of each phase of the map as a PNG (the sector\n"
    "      fits N x N pixels, 64 to 4096, default 300). With several phases FILE\n"
    "      must contain {}, replaced by the phase number; each file written is listed.\n"
    "  info MAP [--json]\n"
    "      Format, grid, phases and indexed pixels of the map; --json prints JSON.\n"
    "  convert MAP OUT [--template ANG]\n"
    "      Save the map as OUT, an .ang, .ctf or .cpr file by its extension. An ANG\n"
    "      file is written as a copy of a template ANG file (the map's own file when\n"
    "      the map is an ANG file; give one with --template for any other map).\n"
    "\n"
    "Options of every command:\n"
    "  --laue-group N      Laue group (1 to 11) for phases that have none\n"
    "  -h, --help          print this text\n"
    "\n"
    "Angles are read with the decimal separator of the locale (LC_ALL, LC_NUMERIC, LANG).\n"
    "Exit status: 0 success; 1 a map could not be read, a file could not be written or\n"
    "an angle is not a number; 2 usage error.\n";

struct TUsageError {
  std::string Text;
};

struct TArgs {
  std::string Command;
  std::vector<std::string> Positional;
  std::map<std::string, std::string> Values;  // --name -> value
  bool NoBandContrast = false;
  bool Json = false;
  bool Help = false;

  const std::string* Value(const std::string& Name) const {
    const auto it = Values.find(Name);
    return it == Values.end() ? nullptr : &it->second;
  }
};

const std::vector<std::string> kValueOptions = {
    "--angle", "--downto",   "--png",        "--seed",       "--template",   "--laue-group",
    "--ipf",   "--ipf-axis", "--boundaries", "--background", "--grains-csv", "--size"};

bool IsValueOption(const std::string& Name) {
  for (const std::string& o : kValueOptions)
    if (o == Name) return true;
  return false;
}

TArgs ParseArgs(int argc, const char* const* argv) {
  TArgs args;
  bool optionsEnd = false;
  auto positional = [&](std::string a) {
    if (args.Command.empty())
      args.Command = std::move(a);
    else
      args.Positional.push_back(std::move(a));
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnd || a.size() < 2 || a[0] != '-') {
      positional(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      args.Help = true;
      continue;
    }
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    if (name == "--no-band-contrast" || name == "--json") {
      if (eq != std::string::npos) throw TUsageError{name + " takes no value"};
      (name == "--json" ? args.Json : args.NoBandContrast) = true;
      continue;
    }
    if (!IsValueOption(name)) throw TUsageError{"unknown option " + name};
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (i + 1 >= argc) throw TUsageError{name + " needs a value"};
      value = argv[++i];
    }
    if (!args.Values.emplace(name, value).second) throw TUsageError{name + " is given twice"};
  }
  return args;
}

// Options a command accepts besides the global --laue-group.
void CheckOptions(const TArgs& args, std::initializer_list<const char*> Allowed, bool Flags) {
  for (const auto& [name, value] : args.Values) {
    if (name == "--laue-group") continue;
    bool ok = false;
    for (const char* a : Allowed) ok = ok || name == a;
    if (!ok) throw TUsageError{name + " is not an option of " + args.Command};
  }
  if (!Flags && args.NoBandContrast)
    throw TUsageError{"--no-band-contrast is not an option of " + args.Command};
  if (args.Json && args.Command != "info")
    throw TUsageError{"--json is not an option of " + args.Command};
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

std::optional<std::uint64_t> ParseSeed(const std::string* Text) {
  if (!Text) return std::nullopt;
  std::uint64_t seed = 0;
  const char* end = Text->data() + Text->size();
  if (!AllDigits(*Text) || std::from_chars(Text->data(), end, seed).ptr != end)
    throw TUsageError{"--seed needs a whole number from 0 to 18446744073709551615, not \"" + *Text +
                      "\""};
  return seed;
}

std::optional<int> ParseLaueGroup(const std::string* Text) {
  if (!Text) return std::nullopt;
  int n = 0;
  const char* end = Text->data() + Text->size();
  if (!AllDigits(*Text) || std::from_chars(Text->data(), end, n).ptr != end || n < 1 || n > 11)
    throw TUsageError{"--laue-group needs a Laue group number from 1 to 11, not \"" + *Text + "\""};
  return n;
}

// Reports the error being handled on err (ErrorText).
void ReportError(std::ostream& err, const std::string& Path) {
  err << ErrorText(Path) << '\n' << std::flush;
}

// The files detect writes besides the statistics files, as given (patterns
// with {} for the map's base name), null when not asked for.
struct TDetectOutputs {
  const std::string* Png = nullptr;
  const std::string* Ipf = nullptr;
  const std::string* Boundaries = nullptr;
  const std::string* GrainsCsv = nullptr;
  SampleAxis Axis = SampleAxis::z;
  Background Under = Background::band_contrast;
  bool Shaded = true;
  std::optional<std::uint64_t> Seed;
};

SampleAxis ParseAxis(const std::string& Text) {
  if (Text == "x") return SampleAxis::x;
  if (Text == "y") return SampleAxis::y;
  if (Text == "z") return SampleAxis::z;
  throw TUsageError{"--ipf-axis needs x, y or z, not \"" + Text + "\""};
}

Background ParseBackground(const std::string& Text) {
  if (Text == "band-contrast") return Background::band_contrast;
  if (Text == "ipf") return Background::ipf;
  if (Text == "grains") return Background::grain_colours;
  throw TUsageError{"--background needs band-contrast, ipf or grains, not \"" + Text + "\""};
}

int ParseKeySize(const std::string* Text) {
  if (!Text) return 300;
  int n = 0;
  const char* end = Text->data() + Text->size();
  if (!AllDigits(*Text) || std::from_chars(Text->data(), end, n).ptr != end || n < 64 || n > 4096)
    throw TUsageError{"--size needs a number of pixels from 64 to 4096, not \"" + *Text + "\""};
  return n;
}

// Pattern with every {} replaced by Name.
std::string OutputPathFor(const std::string& Pattern, const std::string& Name) {
  std::string out;
  for (std::size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern.compare(i, 2, "{}") == 0) {
      out += Name;
      ++i;
    } else {
      out += Pattern[i];
    }
  }
  return out;
}

std::string BaseName(const std::string& Map) {
  return std::filesystem::path(Map).stem().string();
}

// The path with symbolic links, "." and ".." resolved as far as it exists,
// so that two spellings of one file compare equal.
std::string Canonical(const std::string& Path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(Path, ec);
  if (ec) return Path;
  const std::filesystem::path p = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : p.string();
}

// The files a map is read from, canonical: the map, and for a project its
// data file (either case of the extension, as the reader finds it).
std::vector<std::string> MapFiles(const std::string& Map) {
  std::vector<std::string> files = {Canonical(Map)};
  if (HasFileType(Map, "cpr")) {
    const std::string base = Map.substr(0, Map.size() - 3);
    files.push_back(Canonical(base + "crc"));
    files.push_back(Canonical(base + "CRC"));
  }
  return files;
}

// Refuses output patterns that would lose data: a file written over a map or
// its data file, one file written for two maps, or one file written by two
// options. Option names the option of each pattern.
struct TOutputOption {
  const char* Option;
  const std::string* Pattern;
};
void CheckOutputPaths(const std::vector<std::string>& Maps,
                      const std::vector<TOutputOption>& Outputs) {
  std::map<std::string, const std::string*> mapFiles;
  for (const std::string& m : Maps)
    for (const std::string& f : MapFiles(m)) mapFiles.emplace(f, &m);
  struct TWriter {
    const char* Option;
    const std::string* Map;
  };
  std::map<std::string, TWriter> written;
  for (const TOutputOption& o : Outputs) {
    if (!o.Pattern) continue;
    const std::string name = o.Option;
    if (o.Pattern->empty()) throw TUsageError{name + " needs a file name"};
    if (Maps.size() > 1 && o.Pattern->find("{}") == std::string::npos)
      throw TUsageError{name + " needs {} in the file name when several maps are given"};
    for (const std::string& m : Maps) {
      const std::string p = OutputPathFor(*o.Pattern, BaseName(m));
      const std::string canonical = Canonical(p);
      if (const auto it = mapFiles.find(canonical); it != mapFiles.end())
        throw TUsageError{name + " would write over the map " + *it->second};
      const auto [it, inserted] = written.emplace(canonical, TWriter{o.Option, &m});
      if (inserted) continue;
      if (it->second.Option != o.Option)
        throw TUsageError{std::string(it->second.Option) + " and " + name + " would both write " +
                          p};
      // The same map named twice writes its files twice, harmlessly.
      if (Canonical(*it->second.Map) != Canonical(m))
        throw TUsageError{name + " would write " + p + " for both " + *it->second.Map + " and " +
                          m};
    }
  }
}

class TCommands {
 public:
  TCommands(const TArgs& args, std::ostream& out, std::ostream& err, bool Terminal,
            std::optional<int> LaueGroup)
      : fArgs(args), fOut(out), fErr(err), fTerminal(Terminal), fBar(err), fLaue(LaueGroup) {}

  int Detect();
  int Key();
  int Info();
  int Convert();

  // Erases the progress bar before other text goes to the terminal.
  void ClearProgress() { fBar.Clear(); }

 private:
  // The bar on a terminal, labelled with the stage; nothing otherwise.
  ProgressCallback Bar(const char* Label) {
    if (!fTerminal) return {};
    return [this, Label](int Position) { fBar.Show(Label, Position); };
  }
  ReadOptions ReadWith(bool BandContrast) {
    ReadOptions options;
    options.laue_group = fLaue;
    options.band_contrast = options.band_slope = BandContrast;
    options.progress = Bar("Loading");
    return options;
  }
  TDetectOutputs DetectOutputs() const;
  bool DetectOne(const std::string& Path, const Thresholds& Angles, char Sep,
                 const TDetectOutputs& Outputs, bool Several);
  bool WriteOutputs(const std::string& Path, const Map& map, const Grains& grains,
                    const TDetectOutputs& Outputs);

  const TArgs& fArgs;
  std::ostream& fOut;
  std::ostream& fErr;
  bool fTerminal;
  TProgressBar fBar;
  std::optional<int> fLaue;
};

// The grain map in random colours (shaded by band contrast when Shaded), as
// the desktop paints it after a run.
TPicture GrainPicture(const Map& map, const Grains& grains,
                      const std::optional<std::uint64_t>& Seed, bool Shaded) {
  TColourRandom random = Seed ? TColourRandom(*Seed) : TColourRandom::FromClock();
  // Colour slot 0 belongs to no grain.
  const std::size_t slots = grains.count() > 0 ? static_cast<std::size_t>(grains.count()) + 1 : 0;
  return GrainColourPicture(map.model(), grains.ids(), slots, random, Shaded);
}

TDetectOutputs TCommands::DetectOutputs() const {
  TDetectOutputs o;
  o.Png = fArgs.Value("--png");
  o.Ipf = fArgs.Value("--ipf");
  o.Boundaries = fArgs.Value("--boundaries");
  o.GrainsCsv = fArgs.Value("--grains-csv");
  o.Seed = ParseSeed(fArgs.Value("--seed"));
  o.Shaded = !fArgs.NoBandContrast;
  if (const std::string* background = fArgs.Value("--background")) {
    o.Under = ParseBackground(*background);
    if (!o.Boundaries) throw TUsageError{"--background is used only with --boundaries"};
  }
  if (const std::string* axis = fArgs.Value("--ipf-axis")) {
    o.Axis = ParseAxis(*axis);
    if (!o.Ipf && !(o.Boundaries && o.Under == Background::ipf))
      throw TUsageError{"--ipf-axis is used only with --ipf or --background ipf"};
  }
  return o;
}

int TCommands::Detect() {
  CheckOptions(fArgs,
               {"--angle", "--downto", "--png", "--seed", "--ipf", "--ipf-axis", "--boundaries",
                "--background", "--grains-csv"},
               true);
  const std::vector<std::string>& maps = fArgs.Positional;
  if (maps.empty()) throw TUsageError{"detect needs at least one map"};
  const TDetectOutputs outputs = DetectOutputs();
  CheckOutputPaths(maps, {{"--png", outputs.Png},
                          {"--ipf", outputs.Ipf},
                          {"--boundaries", outputs.Boundaries},
                          {"--grains-csv", outputs.GrainsCsv}});
  const std::string angle = fArgs.Value("--angle") ? *fArgs.Value("--angle") : "6";
  const std::string downto = fArgs.Value("--downto") ? *fArgs.Value("--downto") : angle;
  const char sep = LocaleDecimalSeparator();
  // The texts are the same for every map: refuse them before loading any.
  Thresholds angles{};
  try {
    angles = thresholds_from_text(angle, downto, sep);
  } catch (const ConvertError& e) {
    fErr << "tavrix-cli: " << e.what() << '\n' << std::flush;
    return kExitFailure;
  }

  bool allDone = true;
  for (const std::string& m : maps)
    if (!DetectOne(m, angles, sep, outputs, maps.size() > 1)) allDone = false;
  return allDone ? kExitSuccess : kExitFailure;
}

bool TCommands::DetectOne(const std::string& Path, const Thresholds& Angles, char Sep,
                          const TDetectOutputs& Outputs, bool Several) {
  try {
    Map map = read_map(Path, ReadWith(true));
    ClearProgress();
    // A detection that fails part-way is reported as the desktop shows it;
    // the files then hold the grains counted up to the failure.
    std::optional<Grains> whole;
    std::shared_ptr<const Grains> partial;
    try {
      DetectOptions options;
      options.progress = Bar("Detecting");
      // The boundary picture shows the completion's edges: the run keeps them.
      options.boundary_edges = Outputs.Boundaries != nullptr;
      whole.emplace(detect_grains(map, Angles, options));
    } catch (const DetectionError& e) {
      if (!e.partial()) throw;
      ClearProgress();
      fErr << e.what() << '\n' << std::flush;
      partial = e.partial();
    }
    ClearProgress();
    const Grains& grains = whole ? *whole : *partial;
    write_statistics(map, grains, Sep);
    fOut << (Several ? Path + ": " : std::string()) << grains.count() << " Grains detected\n"
         << std::flush;
    const bool written = WriteOutputs(Path, map, grains, Outputs);
    return written && !partial;
  } catch (...) {
    ClearProgress();
    ReportError(fErr, Path);
    return false;
  }
}

// Each file on its own: one that cannot be written is reported and the
// others are still written.
bool TCommands::WriteOutputs(const std::string& Path, const Map& map, const Grains& grains,
                             const TDetectOutputs& Outputs) {
  const std::string base = BaseName(Path);
  bool ok = true;
  const auto write = [&](const std::string* Pattern, const auto& Make) {
    if (!Pattern) return;
    try {
      Make(OutputPathFor(*Pattern, base));
    } catch (...) {
      ClearProgress();
      ReportError(fErr, Path);
      ok = false;
    }
  };
  write(Outputs.Png, [&](const std::string& file) {
    WritePng(file, GrainPicture(map, grains, Outputs.Seed, Outputs.Shaded));
  });
  write(Outputs.Ipf,
        [&](const std::string& file) { WritePng(file, ipf_picture(map, Outputs.Axis)); });
  write(Outputs.Boundaries, [&](const std::string& file) {
    WritePng(file, boundary_picture(map, grains, Outputs.Under, 3, Outputs.Axis));
  });
  write(Outputs.GrainsCsv,
        [&](const std::string& file) { write_grain_table_csv(map, grains, file); });
  return ok;
}

int TCommands::Key() {
  CheckOptions(fArgs, {"--size"}, false);
  if (fArgs.Positional.size() != 2) throw TUsageError{"key needs a map and an output file"};
  const std::string& path = fArgs.Positional[0];
  const std::string& pattern = fArgs.Positional[1];
  const int size = ParseKeySize(fArgs.Value("--size"));
  if (pattern.empty()) throw TUsageError{"key needs a file name"};
  std::optional<Map> map;
  try {
    map.emplace(read_map(path, ReadWith(false)));
    ClearProgress();
  } catch (...) {
    ClearProgress();
    ReportError(fErr, path);
    return kExitFailure;
  }
  const std::vector<PhaseInfo> phases = map->phases();
  if (phases.size() > 1 && pattern.find("{}") == std::string::npos)
    throw TUsageError{path + " has " + std::to_string(phases.size()) +
                      " phases: the file name needs {}, which stands for the phase number"};
  const std::vector<std::string> mapFiles = MapFiles(path);
  for (const PhaseInfo& phase : phases) {
    const std::string p = Canonical(OutputPathFor(pattern, std::to_string(phase.number)));
    for (const std::string& f : mapFiles)
      if (p == f) throw TUsageError{"key would write over the map " + path};
  }
  if (phases.empty()) {
    fErr << "tavrix-cli: " << path << ": the map has no phase, so no colour key\n" << std::flush;
    return kExitFailure;
  }
  try {
    const std::vector<Picture> keys = colour_keys(*map, size);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string file = OutputPathFor(pattern, std::to_string(phases[i].number));
      WritePng(file, keys[i]);
      fOut << file << ": phase " << phases[i].number << " " << AsUtf8(phases[i].name) << ", "
           << LaueClassName(phases[i].laue_group) << '\n'
           << std::flush;
    }
    return kExitSuccess;
  } catch (...) {
    ReportError(fErr, path);
    return kExitFailure;
  }
}

int TCommands::Info() {
  CheckOptions(fArgs, {}, false);
  if (fArgs.Positional.size() != 1) throw TUsageError{"info needs exactly one map"};
  const std::string& path = fArgs.Positional[0];
  try {
    const Map map = read_map(path, ReadWith(false));
    ClearProgress();
    fOut << (fArgs.Json ? MapInfoJson(map.model())
                        : MapInfoText(map.model(), LocaleDecimalSeparator()))
         << std::flush;
    return kExitSuccess;
  } catch (...) {
    ClearProgress();
    ReportError(fErr, path);
    return kExitFailure;
  }
}

int TCommands::Convert() {
  CheckOptions(fArgs, {"--template"}, false);
  if (fArgs.Positional.size() != 2) throw TUsageError{"convert needs a map and an output file"};
  const std::string& path = fArgs.Positional[0];
  const std::string& target = fArgs.Positional[1];
  try {
    const Map map = read_map(path, ReadWith(true));
    ClearProgress();
    SaveOptions options;
    options.progress = Bar("Saving");
    if (HasFileType(target, "ang") && NeedsAngTemplate(map.model().filename)) {
      // What the desktop tells before it asks for the ANG file to copy;
      // --template is the answer.
      fErr << kNoAngTemplateText << '\n';
      const std::string* templ = fArgs.Value("--template");
      if (!templ) {
        fErr << "tavrix-cli: " << target
             << " was not written: give the template ANG file with --template FILE\n"
             << std::flush;
        return kExitFailure;
      }
      options.ang_template = *templ;
    }
    save_map(map, target, options);
    ClearProgress();
    return kExitSuccess;
  } catch (...) {
    ClearProgress();
    ReportError(fErr, path);
    return kExitFailure;
  }
}

}  // namespace

const char* UsageText() {
  return kUsage;
}

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
           bool ErrIsTerminal) {
  try {
    const TArgs args = ParseArgs(argc, argv);
    if (args.Help || args.Command == "help") {
      out << kUsage << std::flush;
      return out ? kExitSuccess : kExitFailure;
    }
    if (args.Command.empty()) throw TUsageError{"no command given"};
    const std::optional<int> laue = ParseLaueGroup(args.Value("--laue-group"));

    TCommands commands(args, out, err, ErrIsTerminal, laue);
    int status;
    if (args.Command == "detect")
      status = commands.Detect();
    else if (args.Command == "key")
      status = commands.Key();
    else if (args.Command == "info")
      status = commands.Info();
    else if (args.Command == "convert")
      status = commands.Convert();
    else
      throw TUsageError{"unknown command " + args.Command};
    commands.ClearProgress();
    out.flush();
    if (!out) {
      err << "tavrix-cli: cannot write to standard output\n" << std::flush;
      return kExitFailure;
    }
    return status;
  } catch (const TUsageError& e) {
    err << "tavrix-cli: " << e.Text << "\n\n" << kUsage << std::flush;
    return kExitUsage;
  } catch (...) {
    ReportError(err, std::string());
    return kExitFailure;
  }
}

}  // namespace tavrix
