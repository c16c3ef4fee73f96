// Small text helpers shared by the readers, the writers and the front ends.
//
// Case folding, digits and blanks are ASCII only: bytes above 0x7F (code page
// 1252 or UTF-8) are never changed or taken for letters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrix {

constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The blanks that separate the words of a data line: space and tab.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Whether a and b are equal without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

// Whether Text starts with Prefix, compared without regard to ASCII case.
bool StartsWithText(std::string_view Text, std::string_view Prefix);

// Text without the characters at or below the space (controls, blanks, line
// ends) at both ends.
std::string_view TrimBlanks(std::string_view Text);

// Decodes the UTF-8 sequence at Text[i] (i < Text.size()) into CodePoint and
// its byte count into Length. A malformed sequence (stray continuation byte,
// overlong form, surrogate, beyond U+10FFFF, cut short) returns false, with
// CodePoint U+FFFD and Length covering its longest well-formed start, at
// least one byte.
bool DecodeUtf8(std::string_view Text, std::size_t i, char32_t& CodePoint, std::size_t& Length);

// Whether Text is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view Text);

// The system's description of the error number err (errno), for messages.
std::string SystemErrorText(int err);

}  // namespace tavrix
