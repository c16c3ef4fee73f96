// The Channel Text File (.ctf) writer of TEBSDMap.
#include <algorithm>
#include <cmath>

#include "map/EBSDMap.h"
#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/SafeFile.h"

namespace tavrix {

namespace {

// CTF readers in practice expect '.' whatever the locale of the machine that
// wrote the file, so the writer does not follow the user's number format.
constexpr char kSep = '.';

std::string PhaseLine(const TPhase& p) {
  std::string line;
  line += FormatFixed(p.a, 4, 2, kSep) + ";" + FormatFixed(p.b, 4, 2, kSep) + ";" +
          FormatFixed(p.c, 4, 2, kSep) + "\t";
  line += FormatGeneralWidth(p.alpha, 3, 2, kSep) + ";" + FormatGeneralWidth(p.beta, 3, 2, kSep) +
          ";" + FormatGeneralWidth(p.gamma, 3, 2, kSep) + "\t";
  // The reader splits a phase line on tabs: a tab (or a line end) in the
  // name would move the Laue group into another field.
  std::string name = Utf8ToCp1252(p.Name);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
  line +=
      name + "\t" + FormatInt(p.LaueGroup, 2) + "\t" + FormatInt(p.Spacegroup, 2) + "\t????\t????";
  return line;
}

}  // namespace

void TEBSDMap::WriteCtf(const std::string& MyFilename, const TProgress& Progress) const {
  CheckPixelArrays();
  // A CTF reader takes positive steps only (ours too): a file written with
  // another could not be read back. Maps from ANG files and projects may
  // carry a step of 0 or below.
  if (!(stepX > 0) || !(stepY > 0) || !std::isfinite(stepX) || !std::isfinite(stepY))
    throw FileError(MyFilename, 0,
                    "a map with positive steps for a CTF file, found the steps " +
                        FormatGeneral(stepX, 15, 1, kSep) + " and " +
                        FormatGeneral(stepY, 15, 1, kSep));
  // Nor does it take a position beyond the largest double: steps near it
  // (an ANG file may give 1E308) would put the last rows out of its reach.
  constexpr long double kLargest = 1e308L;
  if (stepX >= kLargest || stepY >= kLargest ||
      static_cast<long double>(XCells - 1) * stepX >= kLargest ||
      static_cast<long double>(YCells - 1) * stepY >= kLargest)
    throw FileError(MyFilename, 0,
                    "a map whose positions stay below 1E308 for a CTF file, found the steps " +
                        FormatGeneral(stepX, 15, 1, kSep) + " and " +
                        FormatGeneral(stepY, 15, 1, kSep) + " over " + FormatInt(XCells) + " x " +
                        FormatInt(YCells) + " pixels");
  TFileWriter out(MyFilename);
  out.WriteLine("Channel Text File");
  out.WriteLine("Prj\t" + Utf8ToCp1252(filename));
  out.WriteLine("Author\t[Unknown]");
  out.WriteLine("JobMode\tGrid");
  out.WriteLine("XCells\t" + FormatInt(XCells));
  out.WriteLine("YCells\t" + FormatInt(YCells));
  out.WriteLine("XStep\t" + FormatGeneral(stepX, 15, 1, kSep));
  out.WriteLine("YStep\t" + FormatGeneral(stepY, 15, 1, kSep));
  out.WriteLine("AcqE1\t0");
  out.WriteLine("AcqE2\t0");
  out.WriteLine("AcqE3\t0");
  out.WriteLine(
      "Euler angles refer to Sample Coordinate system (CS0)!\tMag\t100\tCoverage\t100\tDevice\t0"
      "\tKV\t15\tTiltAngle\t70\tTiltAxis\t0");
  out.WriteLine("Phases\t" + FormatInt(static_cast<std::int64_t>(ListPhase.size())));
  for (const auto& phase : ListPhase) out.WriteLine(PhaseLine(*phase));
  out.WriteLine("Phase\tX\tY\tBands\tError\tEuler1\tEuler2\tEuler3\tMAD\tBC\tBS");

  const std::int64_t N = PixelCount();
  std::string line;  // one buffer for every data line: no allocation per pixel
  const bool reporting = Progress.Reporting();
  for (std::int32_t y = 0; y < YCells; ++y) {
    Progress.CheckCancel();
    for (std::int32_t x = 0; x < XCells; ++x) {
      const std::int64_t r = static_cast<std::int64_t>(x) + static_cast<std::int64_t>(y) * XCells;
      if (reporting && (r * 100) % N == 0) {
        Progress.Post(static_cast<int>(r * 100 / N));
        Progress.ProcessMessages();
      }
      TEulAng E;
      QuatToEuler(G[r], E, true);
      line.clear();
      AppendInt(line, PhaseID[r]);
      line += '\t';
      // The position is formed in extended precision and formatted from
      // that value: a double product would round it first, and 22.4955 (45
      // steps of 0.4999) would come out 22.495.
      AppendFloatWidth(line, 6, static_cast<long double>(x) * stepX, kSep);
      line += '\t';
      AppendFloatWidth(line, 6, static_cast<long double>(y) * stepY, kSep);
      line += "\t8\t0\t";
      AppendFloatWidth(line, 6, E[0], kSep);
      line += '\t';
      AppendFloatWidth(line, 6, E[1], kSep);
      line += '\t';
      AppendFloatWidth(line, 6, E[2], kSep);
      line += "\t0.0001\t";
      // A map loaded without band contrast writes 0 there.
      AppendInt(line, BC.empty() ? 0 : BC[r]);
      line += "\t0";
      out.WriteLine(line);
    }
  }
  out.Commit();
}

}  // namespace tavrix
