#include "cli/MapInfo.h"

#include <cmath>
#include <cstdio>

#include "map/MapFormat.h"
#include "platform/CodePage.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"

namespace tavrix {

namespace {

bool IsProject(const TEBSDMap& Map) {
  return HasFileType(Map.filename, "CPR");
}

// Channel 5 projects are always square grids; their reader leaves `square`
// as a new map has it (false).
bool IsSquare(const TEBSDMap& Map) {
  return Map.square || IsProject(Map);
}

// The last pixel of a shorter row of a hexagonal ANG grid only repeats its
// left neighbour; no point was measured there.
bool IsFiller(const TEBSDMap& Map, std::int32_t X, std::int32_t Y) {
  if (IsSquare(Map) || X != Map.XCells - 1) return false;
  return (Y % 2 == 1 && Map.ncol_even < Map.ncol_odd) ||
         (Y % 2 == 0 && Map.ncol_odd < Map.ncol_even);
}

std::string JsonNumber(double Value, int Digits) {
  if (!std::isfinite(Value)) return "null";
  return FormatGeneral(Value, Digits, 3, '.');
}

std::string TextNumber(double Value, int Digits, char Sep) {
  if (std::isnan(Value)) return "nan";
  if (std::isinf(Value)) return Value < 0 ? "-inf" : "inf";
  return FormatGeneral(Value, Digits, 3, Sep);
}

// Lattice constants are 4-byte floats: 7 digits show them as the file gave
// them (2.95, not 2.95000004768372).
constexpr int kFloatDigits = 7;
constexpr int kDoubleDigits = 15;

// Names in plain text: valid UTF-8, control characters shown as '?'.
std::string PrintableText(const std::string& Text) {
  std::string s = AsUtf8(Text);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

std::string FormatName(const TEBSDMap& Map) {
  return MapFormatName(MapFormatOf(Map.filename));
}

}  // namespace

TPixelCount CountPixels(const TEBSDMap& Map) {
  TPixelCount count;
  if (Map.XCells <= 0 || Map.YCells <= 0 ||
      Map.PhaseID.size() != static_cast<std::size_t>(Map.PixelCount()))
    return count;
  std::size_t i = 0;
  for (std::int32_t y = 0; y < Map.YCells; ++y)
    for (std::int32_t x = 0; x < Map.XCells; ++x, ++i) {
      if (IsFiller(Map, x, y)) continue;
      ++count.Points;
      if (Map.PhaseID[i] != 0) ++count.Indexed;
    }
  return count;
}

std::string LaueClassName(std::int32_t LaueGroup) {
  static const char* const kNames[] = {"triclinic -1",   "monoclinic 2/m",   "orthorhombic mmm",
                                       "tetragonal 4/m", "tetragonal 4/mmm", "trigonal -3",
                                       "trigonal -3m",   "hexagonal 6/m",    "hexagonal 6/mmm",
                                       "cubic m-3",      "cubic m-3m"};
  if (LaueGroup < 1 || LaueGroup > 11) return {};
  return kNames[LaueGroup - 1];
}

std::string AsUtf8(const std::string& Text) {
  return IsValidUtf8(Text) ? Text : Cp1252ToUtf8(Text);
}

std::string JsonString(const std::string& Text) {
  const std::string s = AsUtf8(Text);
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string MapInfoText(const TEBSDMap& Map, char Sep) {
  const TPixelCount pixels = CountPixels(Map);
  std::string t;
  t += "File            " + PrintableText(Map.filename) + "\n";
  t += "Format          " + FormatName(Map) + "\n";
  t += "Grid            ";
  if (IsSquare(Map)) {
    t += "square, " + std::to_string(Map.XCells) + " columns x " + std::to_string(Map.YCells) +
         " rows\n";
  } else {
    t += "hexagonal, " + std::to_string(Map.XCells) + " columns x " + std::to_string(Map.YCells) +
         " rows (odd rows " + std::to_string(Map.ncol_odd) + " pixels, even rows " +
         std::to_string(Map.ncol_even) + ")\n";
  }
  t += "Steps           x " + TextNumber(Map.stepX, kDoubleDigits, Sep) + " \xC2\xB5m, y " +
       TextNumber(Map.stepY, kDoubleDigits, Sep) + " \xC2\xB5m\n";
  t += "Phases          " + std::to_string(Map.ListPhase.size()) + "\n";
  for (std::size_t k = 0; k < Map.ListPhase.size(); ++k) {
    const TPhase& p = *Map.ListPhase[k];
    const std::string laue = LaueClassName(p.LaueGroup);
    t += "  Phase " + std::to_string(k + 1) + "       " + PrintableText(p.Name) + "\n";
    t += "    Lattice     a " + TextNumber(p.a, kFloatDigits, Sep) + ", b " +
         TextNumber(p.b, kFloatDigits, Sep) + ", c " + TextNumber(p.c, kFloatDigits, Sep) +
         ", alpha " + TextNumber(p.alpha, kFloatDigits, Sep) + ", beta " +
         TextNumber(p.beta, kFloatDigits, Sep) + ", gamma " +
         TextNumber(p.gamma, kFloatDigits, Sep) + "\n";
    t += "    Laue group  " + std::to_string(p.LaueGroup) + " (" +
         (laue.empty() ? "unknown" : laue) + ")\n";
    t += "    Space group " + std::to_string(p.Spacegroup) + "\n";
  }
  t += "Indexed pixels  " + std::to_string(pixels.Indexed) + " of " +
       std::to_string(pixels.Points) + "\n";
  return t;
}

std::string MapInfoJson(const TEBSDMap& Map) {
  const TPixelCount pixels = CountPixels(Map);
  std::string j = "{\n";
  j += "  \"file\": " + JsonString(Map.filename) + ",\n";
  j += "  \"format\": " + JsonString(FormatName(Map)) + ",\n";
  j += "  \"grid\": {\"type\": ";
  j += IsSquare(Map) ? "\"square\"" : "\"hexagonal\"";
  j += ", \"columns\": " + std::to_string(Map.XCells) + ", \"rows\": " + std::to_string(Map.YCells);
  if (!IsSquare(Map))
    j += ", \"columns_odd\": " + std::to_string(Map.ncol_odd) +
         ", \"columns_even\": " + std::to_string(Map.ncol_even);
  j += ", \"step_x\": " + JsonNumber(Map.stepX, kDoubleDigits) +
       ", \"step_y\": " + JsonNumber(Map.stepY, kDoubleDigits) + "},\n";
  j += "  \"phases\": [";
  for (std::size_t k = 0; k < Map.ListPhase.size(); ++k) {
    const TPhase& p = *Map.ListPhase[k];
    const std::string laue = LaueClassName(p.LaueGroup);
    j += k == 0 ? "\n" : ",\n";
    j += "    {\"number\": " + std::to_string(k + 1) + ", \"name\": " + JsonString(p.Name) +
         ", \"lattice\": {\"a\": " + JsonNumber(p.a, kFloatDigits) +
         ", \"b\": " + JsonNumber(p.b, kFloatDigits) + ", \"c\": " + JsonNumber(p.c, kFloatDigits) +
         ", \"alpha\": " + JsonNumber(p.alpha, kFloatDigits) +
         ", \"beta\": " + JsonNumber(p.beta, kFloatDigits) +
         ", \"gamma\": " + JsonNumber(p.gamma, kFloatDigits) +
         "}, \"laue_group\": " + std::to_string(p.LaueGroup) +
         ", \"laue_class\": " + (laue.empty() ? std::string("null") : JsonString(laue)) +
         ", \"space_group\": " + std::to_string(p.Spacegroup) + "}";
  }
  j += Map.ListPhase.empty() ? "],\n" : "\n  ],\n";
  j += "  \"pixels\": " + std::to_string(pixels.Points) + ",\n";
  j += "  \"indexed_pixels\": " + std::to_string(pixels.Indexed) + "\n";
  j += "}\n";
  return j;
}

}  // namespace tavrix
