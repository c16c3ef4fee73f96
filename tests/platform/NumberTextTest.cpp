#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/NumberText.h"

namespace tavrix {
namespace {

// ---------------------------------------------------------------- parsing

struct RealCase {
  const char* text;
  char sep;
  double value;
};

TEST(StrToFloat, AcceptsEveryFormOfARealNumber) {
  const RealCase cases[] = {
      {"0.1", '.', 0.1},
      {"2,5", ',', 2.5},
      {"1,5e2", ',', 150.0},
      {"  -2.5  ", '.', -2.5},
      {"+3", '.', 3.0},
      {"1.", '.', 1.0},
      {".5", '.', 0.5},
      {"-,5", ',', -0.5},
      {"007", '.', 7.0},
      {"1E-3", '.', 0.001},
      {"1e+3", '.', 1000.0},
      {"6.2831853", '.', 6.2831853},
      // correctly rounded where a naive digit loop is not
      {"2.2250738585072011e-308", '.', 2.2250738585072011e-308},
      {"9007199254740993", '.', 9007199254740992.0},
      // one digit past the exact midpoint between two doubles
      {"0.3000000000000000166533453693773481063544750213623046876", '.', 0.30000000000000004},
      {"0.3000000000000000166533453693773481063544750213623046874", '.', 0.3},
      // below the smallest subnormal: nearest is zero, not an error
      {"1e-400", '.', 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToFloat(c.text, c.sep), c.value) << c.text;
  }
  // a text longer than any number of a real file
  EXPECT_EQ(StrToFloat("0." + std::string(120, '0') + "25e121", '.'), 2.5);
  EXPECT_TRUE(std::signbit(StrToFloat("-0", '.')));
  EXPECT_TRUE(std::signbit(StrToFloat("-1e-400", '.')));
}

TEST(StrToFloat, RejectsAnythingElseAndQuotesTheText) {
  const std::pair<const char*, char> bad[] = {
      {"", '.'},      {"   ", '.'},   {"2.5", ','},   {"1e", '.'},     {"abc", '.'}, {"--1", '.'},
      {"1..2", '.'},  {".", '.'},     {"e5", '.'},    {"nan", '.'},    {"inf", '.'}, {" 1 2", '.'},
      {"1,2,3", ','}, {"1e5.5", '.'}, {"+", '.'},     {"-", '.'},      {"1e+", '.'}, {"0x10", '.'},
      {"1 e5", '.'},  {"1\t", '.'},   {"1e400", '.'}, {"-1e400", '.'}, {"1,5", '.'},
  };
  for (const auto& [text, sep] : bad) {
    try {
      const double v = StrToFloat(text, sep);
      ADD_FAILURE() << "'" << text << "' gave " << v;
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid floating point value");
    }
    EXPECT_THROW(StrToSingle(text, sep), ConvertError) << text;
  }
}

TEST(StrToSingle, RoundsOnceToTheNearestFloat) {
  EXPECT_EQ(StrToSingle("3.52", '.'), 3.52f);
  EXPECT_EQ(StrToSingle("3,52", ','), 3.52f);
  EXPECT_EQ(StrToSingle("120", '.'), 120.0f);
  // Just above the halfway point between 1 and the next float. Through a
  // double it would first land exactly on the halfway point and then round
  // down to 1 (ties to even).
  EXPECT_EQ(StrToSingle("1.0000000596046447753906250000000001", '.'), std::nextafter(1.0f, 2.0f));
  EXPECT_THROW(StrToSingle("1e39", '.'), ConvertError);
  EXPECT_EQ(StrToSingle("1e-50", '.'), 0.0f);
}

TEST(StrToInt, AcceptsLeadingSpacesAndASign) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"7", 7},
      {"   -12", -12},
      {"+5", 5},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << text;
}

TEST(StrToInt, RejectsAnythingElseAndQuotesTheText) {
  const char* bad[] = {
      "",  " ",   "1.5", "12 ", "1e3", "2147483648", "-2147483649", "99999999999999999999",
      "+", "- 1", "\t1", "0x1", "1-",  "abc"};
  for (const char* text : bad) {
    try {
      const auto v = StrToInt(text);
      ADD_FAILURE() << "'" << text << "' gave " << v;
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

// ------------------------------------------------------------ code page 1252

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
