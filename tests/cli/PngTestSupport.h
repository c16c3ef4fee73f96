// Reading PNG files back in the tests, through libpng's simplified API.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::test {

struct TDecodedPng {
  bool Ok = false;
  std::uint32_t Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;  // Width * Height * 3, rows from the top
  // Packs one pixel with red in the low byte and blue in the high byte; with Width 4, pixel (2, 1)
  // starts at byte (1 * 4 + 2) * 3 = 18.
  std::uint32_t At(std::uint32_t X, std::uint32_t Y) const {
    const std::size_t o = (static_cast<std::size_t>(Y) * Width + X) * 3;
    return Rgb[o] | (Rgb[o + 1] << 8) | (Rgb[o + 2] << 16);
  }
};

inline TDecodedPng DecodePng(const std::string& Bytes) {
  TDecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // On a bad header the result keeps Ok false and an empty Rgb.
  if (!png_image_begin_read_from_memory(&image, Bytes.data(), Bytes.size())) return out;
  // Set after the header is read, so PNG_IMAGE_SIZE below counts three bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  out.Rgb.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 asks for packed rows, top row first.
  if (!png_image_finish_read(&image, nullptr, out.Rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return out;
  }
  out.Ok = true;
  out.Width = image.width;
  out.Height = image.height;
  return out;
}

}  // namespace tavrix::test
