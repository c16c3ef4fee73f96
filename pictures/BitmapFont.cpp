#include "pictures/BitmapFont.h"

#include <cstddef>

namespace tavrix {

namespace {

constexpr std::int32_t kGlyphWidth = 5;
constexpr std::int32_t kGlyphHeight = 7;
constexpr std::int32_t kAdvance = kGlyphWidth + 1;
// Two font rows above the glyphs hold the bars.
constexpr std::int32_t kBarRows = 2;

// Rows from the top, the leftmost pixel in bit 4.
struct TGlyph {
  char c;
  std::uint8_t Rows[kGlyphHeight];
};

constexpr TGlyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}},
    {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
};

const TGlyph* FindGlyph(char c) {
  for (const TGlyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Calls Cell(column, row) for every lit font pixel of Text, from the text's
// top-left corner; returns the number of character cells.
template <typename TCell>
std::int32_t Layout(std::string_view Text, TCell&& Cell) {
  std::int32_t Column = 0;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    const bool Bar = c == '-' && i + 1 < Text.size() && IsDigit(Text[i + 1]);
    if (Bar) {
      for (std::int32_t x = 0; x < kGlyphWidth; ++x) Cell(Column * kAdvance + x, 0);
      continue;  // the digit follows in the same cell
    }
    if (const TGlyph* g = FindGlyph(c))
      for (std::int32_t y = 0; y < kGlyphHeight; ++y)
        for (std::int32_t x = 0; x < kGlyphWidth; ++x)
          if (g->Rows[y] & (0x10 >> x)) Cell(Column * kAdvance + x, kBarRows + y);
    ++Column;
  }
  return Column;
}

}  // namespace

TTextSize MeasureText(std::string_view Text, std::int32_t Scale) {
  const std::int32_t Cells = Layout(Text, [](std::int32_t, std::int32_t) {});
  return {Cells > 0 ? (Cells * kAdvance - 1) * Scale : 0, (kBarRows + kGlyphHeight) * Scale};
}

void DrawText(TPicture& Picture, std::int32_t X, std::int32_t Y, std::string_view Text,
              std::int32_t Scale, std::uint32_t Color) {
  Layout(Text, [&](std::int32_t cx, std::int32_t cy) {
    for (std::int32_t dy = 0; dy < Scale; ++dy)
      for (std::int32_t dx = 0; dx < Scale; ++dx) {
        const std::int32_t px = X + cx * Scale + dx, py = Y + cy * Scale + dy;
        if (px >= 0 && py >= 0 && px < Picture.Width && py < Picture.Height)
          Picture.SetColor(px, py, Color);
      }
  });
}

}  // namespace tavrix
