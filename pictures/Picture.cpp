#include "pictures/Picture.h"

namespace tavrix {

TPicture::TPicture(std::int32_t W, std::int32_t H)
    : Width(W), Height(H), Pixels(static_cast<std::size_t>(W) * H * 3, 0) {}

std::uint32_t TPicture::ColorAt(std::int32_t X, std::int32_t Y) const {
  const std::size_t o = (static_cast<std::size_t>(Y) * Width + X) * 3;
  return Pixels[o] | (Pixels[o + 1] << 8) | (Pixels[o + 2] << 16);
}

void TPicture::SetColor(std::int32_t X, std::int32_t Y, std::uint32_t Color) {
  const std::size_t o = (static_cast<std::size_t>(Y) * Width + X) * 3;
  Pixels[o] = Color & 0xFF;
  Pixels[o + 1] = (Color >> 8) & 0xFF;
  Pixels[o + 2] = (Color >> 16) & 0xFF;
}

}  // namespace tavrix
