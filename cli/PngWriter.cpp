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

}  // namespace

std::string EncodePng(const TPicture& Picture) {
  if (Picture.IsEmpty() || Picture.Width < 0 || Picture.Height < 0)
    throw Error("a picture of " + std::to_string(Picture.Width) + " x " +
                std::to_string(Picture.Height) + " pixels cannot be written as PNG");
  if (Picture.Pixels.size() != static_cast<std::size_t>(Picture.Width) * Picture.Height * 3)
    throw Error("the picture's pixels do not fill its " + std::to_string(Picture.Width) + " x " +
                std::to_string(Picture.Height) + " size");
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
  png_set_IHDR(png, info, static_cast<png_uint_32>(Picture.Width),
               static_cast<png_uint_32>(Picture.Height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(Picture.Width) * 3;
  for (std::int32_t y = 0; y < Picture.Height; ++y)
    png_write_row(png, Picture.Pixels.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (sink.OutOfMemory) throw std::bad_alloc();
  return out;
}

void WritePng(const std::string& Path, const TPicture& Picture) {
  const std::string bytes = EncodePng(Picture);
  TFileWriter file(Path, TFileWriter::Mode::Replace);
  file.Write(bytes);
  file.Commit();
}

}  // namespace tavrix
