// The shared text helpers and the code page 1252.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/CodePage.h"
#include "platform/TextUtil.h"

namespace tavrix {
namespace {

TEST(TextUtil, CaseIsIgnoredForAsciiLettersOnly) {
  EXPECT_TRUE(SameText("RegularGrid", "regulargrid"));
  EXPECT_TRUE(SameText("", ""));
  EXPECT_FALSE(SameText("Phase1", "Phase"));
  EXPECT_FALSE(SameText("Phase1", "Phase2"));
  EXPECT_FALSE(SameText("\xC9", "\xE9"));  // code page letters are never folded
  EXPECT_FALSE(SameText("@", "`"));        // 0x40 and 0x60 differ by the case bit only
  const std::pair<char, char> upper[] = {{'a', 'A'}, {'z', 'Z'},       {'A', 'A'},      {'`', '`'},
                                         {'{', '{'}, {'\xE9', '\xE9'}, {'\xFF', '\xFF'}};
  for (const auto& [c, u] : upper) EXPECT_EQ(UpperAscii(c), u) << static_cast<int>(c);
  EXPECT_TRUE(StartsWithText("# ncols_odd: 5", "# NCOLS_ODD:"));
  EXPECT_FALSE(StartsWithText("# NCOLS", "# NCOLS_ODD:"));
  EXPECT_FALSE(StartsWithText("#Phase 1", "# Phase"));
}

TEST(TextUtil, TrimmingStripsEveryControlAndBlankButNothingElse) {
  EXPECT_EQ(TrimBlanks(" \t\r\n\x01 Sqr Grid \x1F\x7F \r\n"), "Sqr Grid \x1F\x7F");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks("\xA0x\xA0"), "\xA0x\xA0");  // a 1252 no-break space is text
  EXPECT_TRUE(IsBlank(' ') && IsBlank('\t'));
  EXPECT_FALSE(IsBlank('\r') || IsBlank('\v'));
}

TEST(TextUtil, Utf8IsValidOnlyWhenWellFormedThroughout) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"Ferrite \xC2\xB5m \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBD", true},       // U+FFFD itself
      {"\xB5m", false},             // a code page 1252 byte
      {"a\xC0\xAF", false},         // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xE2\x82", false},          // cut short at the end
      {"\xE2\x82"
       "A",
       false},  // cut short before a letter
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
}

TEST(CodePage, ConvertsTheHeaderCharactersAndKeepsAscii) {
  EXPECT_EQ(Cp1252ToUtf8("Eq-Diameter (\xB5m)"), "Eq-Diameter (\u00B5m)");
  EXPECT_EQ(Cp1252ToUtf8("Mis-angle (\xB0)"), "Mis-angle (\u00B0)");
  EXPECT_EQ(Cp1252ToUtf8("\x80 \x9F \xFF"), "\u20AC \u0178 \u00FF");
  EXPECT_EQ(Utf8ToCp1252("\u00B5 \u00B0 \u20AC \u0178"), "\xB5 \xB0 \x80 \x9F");
  const std::string ascii = "Grain_ID\tXPos (pix)\r\n~";
  EXPECT_EQ(Cp1252ToUtf8(ascii), ascii);
  EXPECT_EQ(Utf8ToCp1252(ascii), ascii);
}

TEST(CodePage, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  // The undefined bytes keep their C1 control code points.
  EXPECT_EQ(Cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
}

TEST(CodePage, UnmappableAndMalformedTextBecomesQuestionMarks) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u4E2D", "?"},               // no byte in the code page
      {"\U0001F600x", "?x"},         // four-byte sequence, one character
      {"\u0080", "?"},               // C1 control whose byte means the euro sign
      {"\xFF", "?"},                 // never a UTF-8 byte
      {"a\xC0\xAF", "a??"},          // overlong form
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {"\xE2\x82", "?"},             // cut short at the end
      {"\xE2\x82"
       "A\xB5",
       "?A?"},  // cut short, then a stray continuation byte
  };
  for (const auto& [utf8, cp] : cases) EXPECT_EQ(Utf8ToCp1252(utf8), cp) << utf8;
}

}  // namespace
}  // namespace tavrix
