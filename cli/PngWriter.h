// Pictures as PNG files (8-bit RGB, no interlace), through libpng.
#pragma once

#include <string>

#include "pictures/Picture.h"
#include "tavrix/pictures.h"

namespace tavrix {

// The PNG bytes of Picture. Raises Error for an empty picture or when libpng
// fails, std::bad_alloc when memory runs out.
std::string EncodePng(const TPicture& Picture);

// Writes a picture to Path as a PNG. The file is written beside the target
// and renamed over it at the end, so a failure leaves an existing file as it
// was; raises FileError naming Path and the system's reason.
void WritePng(const std::string& Path, const TPicture& Picture);
void WritePng(const std::string& Path, const Picture& Picture);

}  // namespace tavrix
