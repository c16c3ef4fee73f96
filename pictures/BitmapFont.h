// A tiny built-in bitmap font for the labels of the colour keys: digits,
// brackets, a minus sign, x, y and z, 5 x 7 pixels each.
#pragma once

#include <cstdint>
#include <string_view>

#include "pictures/Picture.h"

namespace tavrix {

// Size of Text drawn at Scale picture pixels per font pixel. A '-' before a
// digit is drawn as a bar over that digit (crystallographic notation),
// elsewhere as a minus sign; characters the font lacks are drawn as blanks.
struct TTextSize {
  std::int32_t Width;
  std::int32_t Height;
};
TTextSize MeasureText(std::string_view Text, std::int32_t Scale);

// Draws Text with its top-left corner at (X, Y) in Color (0x00BBGGRR);
// whatever falls outside the picture is left out.
void DrawText(TPicture& Picture, std::int32_t X, std::int32_t Y, std::string_view Text,
              std::int32_t Scale, std::uint32_t Color);

}  // namespace tavrix
