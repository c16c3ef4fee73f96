// 8-bit text. Files are 8-bit text in the Western code page 1252; strings
// inside the program are UTF-8. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same
// numbers, as on Windows, so every byte survives a round trip.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

std::string Cp1252ToUtf8(std::string_view Text);

// Characters without a code-page byte, and malformed UTF-8, become '?'.
std::string Utf8ToCp1252(std::string_view Text);

}  // namespace tavrix
