// The pictures Tavrix draws: grain maps, IPF maps, boundary maps, colour keys.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrix {

// A 24-bit picture, rows from the top, three bytes per pixel (red, green,
// blue). New pictures are black.
struct TPicture {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint8_t> Pixels;  // Width * Height * 3

  TPicture() = default;
  TPicture(std::int32_t W, std::int32_t H);
  bool IsEmpty() const { return Width == 0 || Height == 0; }
  // The colour as 0x00BBGGRR (red in the lowest byte).
  std::uint32_t ColorAt(std::int32_t X, std::int32_t Y) const;
  void SetColor(std::int32_t X, std::int32_t Y, std::uint32_t Color);
};

}  // namespace tavrix
