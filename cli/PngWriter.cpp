#include "cli/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/Errors.h"
#include "platform/SafeFile.h"

namespace tavrix {

namespace {

struct TPngSink {
  std::string* Out;
  bool OutOfMemory;
  char ErrorText[160];
};

// libpng is C: nothing may be thrown through it. A failed append is noted and
// reported once libpng has returned.
void WriteData(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  if (sink->OutOfMemory) return;
  try {
    sink->Out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    sink->OutOfMemory = true;
  }
}

void FlushData(png_structp) {}

void OnError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
  std::strncpy(sink->ErrorText, message ? message : "unknown error", sizeof sink->ErrorText - 1);
  sink->ErrorText[sizeof sink->ErrorText - 1] = '\0';
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

std::string EncodeRgb(std::int32_t Width, std::int32_t Height,
                      const std::vector<std::uint8_t>& Pixels) {
  if (Width <= 0 || Height <= 0)
    throw Error("a picture of " + std::to_string(Width) + " x " + std::to_string(Height) +
                " pixels cannot be written as PNG");
  if (Pixels.size() != static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 3)
    throw Error("the picture's pixels do not fill its " + std::to_string(Width) + " x " +
                std::to_string(Height) + " size");
  std::string out;
  TPngSink sink{&out, false, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  // Only trivially destructible objects may live between here and the
  // longjmp of OnError.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error(std::string("PNG encoding failed: ") + sink.ErrorText);
  }
  png_set_write_fn(png, &sink, WriteData, FlushData);
  // Grain maps are large flat patches: the fastest level already packs them
  // well (1.26 MB against 1.05 MB at the default for a 1000 x 1000 map, in
  // half the time).
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(Width), static_cast<png_uint_32>(Height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(Width) * 3;
  for (std::int32_t y = 0; y < Height; ++y)
    png_write_row(png, Pixels.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (sink.OutOfMemory) throw std::bad_alloc();
  return out;
}

void WriteBytes(const std::string& Path, const std::string& Bytes) {
  TFileWriter file(Path, TFileWriter::Mode::Replace);
  file.Write(Bytes);
  file.Commit();
}

}  // namespace

std::string EncodePng(const TPicture& Picture) {
  return EncodeRgb(Picture.Width, Picture.Height, Picture.Pixels);
}

void WritePng(const std::string& Path, const TPicture& Picture) {
  WriteBytes(Path, EncodePng(Picture));
}

void WritePng(const std::string& Path, const Picture& Picture) {
  WriteBytes(Path, EncodeRgb(Picture.width, Picture.height, Picture.rgb));
}

}  // namespace tavrix
