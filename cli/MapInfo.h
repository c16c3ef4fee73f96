// What `tavrix-cli info` tells about a loaded map: its format, grid, phases
// and indexed pixels, as text for people or as JSON for programs.
#pragma once

#include <cstdint>
#include <string>

#include "map/EBSDMap.h"

namespace tavrix {

// Measured points of the map (hexagonal filler pixels left out) and how many
// of them are indexed (a phase other than 0).
struct TPixelCount {
  std::int64_t Points = 0;
  std::int64_t Indexed = 0;
};
TPixelCount CountPixels(const TEBSDMap& Map);

// The Laue class of a Laue group number ("cubic m-3m" for 11), or "" outside
// 1 to 11.
std::string LaueClassName(std::int32_t LaueGroup);

// Text lines, each ending in '\n'. Numbers use DecimalSeparator.
std::string MapInfoText(const TEBSDMap& Map, char DecimalSeparator);

// One JSON object and a line end. Strings are UTF-8 (text that is not valid
// UTF-8 is taken as code page 1252), numbers use '.', values that are not
// finite are null.
std::string MapInfoJson(const TEBSDMap& Map);

// Text as valid UTF-8: unchanged when it is, else read as code page 1252.
std::string AsUtf8(const std::string& Text);

// Text as a JSON string literal, quotes included.
std::string JsonString(const std::string& Text);

}  // namespace tavrix
