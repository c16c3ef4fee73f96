#include "cli/Cli.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/GrainShell.h"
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
    "      Detect the grains of each map, write MAP_GrainStat_A_B.txt and\n"
    "      MAP_MisStat_A_B.txt next to it (A and B: the two angles) and print\n"
    "      \"<n> Grains detected\" (after \"MAP: \" when several maps are given).\n"
    "      --angle DEG         misorientation threshold in degrees (default 6)\n"
    "      --downto DEG        Tavrix method: complete open boundaries down to DEG\n"
    "                          (default: the --angle text, i.e. the threshold fill only)\n"
    "      --png FILE          write the coloured grain map as a PNG file; with several\n"
    "                          maps FILE must contain {}, replaced by each map's base name\n"
    "      --seed N            fixed grain colours (default: new colours on every run)\n"
    "      --no-band-contrast  flat grain colours, not shaded by band contrast\n"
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

const std::vector<std::string> kValueOptions = {"--angle", "--downto",   "--png",
                                                "--seed",  "--template", "--laue-group"};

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

// The painter's window: only the band-contrast check box matters.
class TCliView : public TShellView {
 public:
  explicit TCliView(bool Ticked) : fTicked(Ticked) {}
  void SetStatus(const std::string&) override {}
  void SetProgress(int) override {}
  bool BandContrastTicked() const override { return fTicked; }
  void ShowPicture(const TPicture&) override {}

 private:
  bool fTicked;
};

// Reports the error being handled on err (ErrorText).
void ReportError(std::ostream& err, const std::string& Path) {
  err << ErrorText(Path) << '\n' << std::flush;
}

class TCommands {
 public:
  TCommands(const TArgs& args, std::ostream& out, std::ostream& err, bool Terminal,
            std::optional<int> LaueGroup)
      : fArgs(args), fOut(out), fErr(err), fTerminal(Terminal), fBar(err), fLaue(LaueGroup) {}

  int Detect();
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
  bool DetectOne(const std::string& Path, const Thresholds& Angles, char Sep,
                 const std::optional<std::uint64_t>& Seed, const std::string* Png, bool Several);

  const TArgs& fArgs;
  std::ostream& fOut;
  std::ostream& fErr;
  bool fTerminal;
  TProgressBar fBar;
  std::optional<int> fLaue;
};

// The grain map in random colours (shaded by band contrast when Shaded), as
// the desktop paints it after a run. The map's model goes to the painter.
TPicture GrainPicture(Map& map, const Grains& grains, const std::optional<std::uint64_t>& Seed,
                      bool Shaded) {
  TGrainShell shell;
  shell.SetColourSeed(Seed);
  shell.EBSDMap = std::move(map.model());
  shell.GrainID.assign(grains.ids().begin(), grains.ids().end());
  if (grains.count() > 0) {
    shell.GrainSize.assign(1, 0);  // slot 0 belongs to no grain
    for (const std::int64_t n : grains.pixel_counts())
      shell.GrainSize.push_back(static_cast<std::int32_t>(n));
  }
  shell.GrainBitmap.emplace(shell.EBSDMap.XCells, shell.EBSDMap.YCells);
  TCliView view(Shaded);
  shell.Colouring(view);
  return std::move(*shell.GrainBitmap);
}

std::string PngPathFor(const std::string& Pattern, const std::string& Map) {
  const std::string base = std::filesystem::path(Map).stem().string();
  std::string out;
  for (std::size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern.compare(i, 2, "{}") == 0) {
      out += base;
      ++i;
    } else {
      out += Pattern[i];
    }
  }
  return out;
}

// The path with symbolic links, "." and ".." resolved as far as it exists,
// so that two spellings of one file compare equal.
std::string Canonical(const std::string& Path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(Path, ec);
  return ec ? Path : p.string();
}

int TCommands::Detect() {
  CheckOptions(fArgs, {"--angle", "--downto", "--png", "--seed"}, true);
  const std::vector<std::string>& maps = fArgs.Positional;
  if (maps.empty()) throw TUsageError{"detect needs at least one map"};
  const std::optional<std::uint64_t> seed = ParseSeed(fArgs.Value("--seed"));
  const bool several = maps.size() > 1;
  const std::string* png = fArgs.Value("--png");
  if (png) {
    if (png->empty()) throw TUsageError{"--png needs a file name"};
    if (several && png->find("{}") == std::string::npos)
      throw TUsageError{"--png needs {} in the file name when several maps are given"};
    // Two maps writing one picture, or a picture over a map, would lose data.
    std::map<std::string, const std::string*> mapFiles, pictures;
    for (const std::string& m : maps) mapFiles.emplace(Canonical(m), &m);
    for (const std::string& m : maps) {
      const std::string p = PngPathFor(*png, m);
      const std::string canonical = Canonical(p);
      if (const auto it = mapFiles.find(canonical); it != mapFiles.end())
        throw TUsageError{"--png would write over the map " + *it->second};
      const auto [it, inserted] = pictures.emplace(canonical, &m);
      if (!inserted && Canonical(*it->second) != Canonical(m))
        throw TUsageError{"--png would write " + p + " for both " + *it->second + " and " + m};
    }
  }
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
    if (!DetectOne(m, angles, sep, seed, png, several)) allDone = false;
  return allDone ? kExitSuccess : kExitFailure;
}

bool TCommands::DetectOne(const std::string& Path, const Thresholds& Angles, char Sep,
                          const std::optional<std::uint64_t>& Seed, const std::string* Png,
                          bool Several) {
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
    if (Png)
      WritePng(PngPathFor(*Png, Path), GrainPicture(map, grains, Seed, !fArgs.NoBandContrast));
    return !partial;
  } catch (...) {
    ClearProgress();
    ReportError(fErr, Path);
    return false;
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
