#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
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
    // 1e400 is within the range of the long double
    if (std::string_view(text).find("e400") == std::string_view::npos) {
      EXPECT_THROW(StrToExtended(text, sep), ConvertError) << text;
    }
  }
}

TEST(StrToExtended, RoundsOnceToTheNearestLongDouble) {
  // 6.6 through a double would be 6.5999999999999996447..., whose nearest
  // long double is not the one nearest 6.6.
  EXPECT_EQ(StrToExtended("6.6", '.'), 6.6L);
  EXPECT_NE(static_cast<long double>(6.6), 6.6L);
  EXPECT_EQ(StrToExtended(" -0,3 ", ','), -0.3L);
  EXPECT_EQ(StrToExtended("1e-4000", '.'), 1e-4000L);  // beyond the doubles
  EXPECT_THROW(StrToExtended("1e5000", '.'), ConvertError);
  EXPECT_EQ(StrToExtended("1e-5000", '.'), 0.0L);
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

// ------------------------------------------------------------- formatting

const long double kPi = 3.141592653589793238462643383279502884L;

struct FormatCase {
  long double value;
  const char* text;
};

TEST(FileNameNumber, SixSignificantDigitsWithFourDigitExponents) {
  const FormatCase cases[] = {
      {6, "6"},
      {2.5, "2.5"},
      {0.25, "0.25"},
      {6.1234567, "6.12346"},
      {0.00005, "5E-0005"},
      {1234567, "1.23457E0006"},
      {-2.5, "-2.5"},
      {-0.00005, "-5E-0005"},
      {-1234567, "-1.23457E0006"},
      {0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {0.0001, "0.0001"},
      {999999.4, "999999"},
      // the form follows the rounded value
      {999999.5, "1E0006"},
      {0.0000999999996, "0.0001"},
      {6.123455, "6.12345"},  // 6.1234549999... as a double
      {6.12345, "6.12345"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFileNameNumber(c.value, '.'), c.text) << c.text;
  EXPECT_EQ(FormatFileNameNumber(2.5, ','), "2,5");
  EXPECT_EQ(FormatFileNameNumber(1234567, ','), "1,23457E0006");
}

TEST(FileNameNumber, ThresholdsComeBackFromRadiansAsTyped) {
  const long double degToRad = kPi / 180, radToDeg = 180 / kPi;
  const std::pair<double, const char*> cases[] = {{6, "6"},     {2.5, "2.5"},           {15, "15"},
                                                  {0.1, "0.1"}, {6.1234567, "6.12346"}, {-3, "-3"}};
  for (const auto& [typed, text] : cases) {
    const double radians = static_cast<double>(typed * degToRad);
    EXPECT_EQ(FormatFileNameNumber(radians * radToDeg, '.'), text);
  }
}

TEST(StatNumber, FifteenSignificantDigitsWithThreeDigitExponents) {
  const long double K = static_cast<double>(4.0L / kPi);  // stored as a Double
  const FormatCase cases[] = {
      {std::sqrt(1 * K), "1.12837916709551"},
      {0.00001234, "1.234E-005"},
      {1e15, "1E015"},
      {123456789012345678.0L, "1.23456789012346E017"},
      {999999999999999.9, "1E015"},  // rounds up to 10^15
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.0001, "0.0001"},
      {60, "60"},
      {-45.5, "-45.5"},
      {0, "0"},
      {1e-300, "1E-300"},
      {1e300, "1E300"},
      {1e-4000L, "1E-4000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStatNumber(c.value, '.'), c.text) << c.text;
  EXPECT_EQ(FormatStatNumber(62.8, ','), "62,8");
  // the CTF steps: the same with the shortest exponent
  EXPECT_EQ(FormatGeneral(0.5, 15, 1, '.'), "0.5");
  EXPECT_EQ(FormatGeneral(1e-5, 15, 1, '.'), "1E-5");
  EXPECT_EQ(FormatGeneral(2.5e-7, 15, 1, ','), "2,5E-7");
}

TEST(FloatWidth, DecimalsBySizeAndTheCoarserRounding) {
  const FormatCase cases[] = {
      {1234.56, "1234.6"},
      {123.456, "123.46"},
      {12.3456, "12.346"},
      {0.5, "0.5000"},
      {0, "0.0000"},
      {-0.0, "0.0000"},
      {0.123456, "0.1235"},
      {123456, "1.2346E5"},
      {-0.5, "-0.5000"},
      {-12.3456, "-12.346"},
      {-123456, "-1.2346E5"},
      {2, "2.0000"},
      {10, "10.000"},
      {1000, "1000.0"},
      {99999.4, "99999.0"},  // the decimals are always all written
      {100000, "1E5"},
      {1.5e12, "1.5E12"},
      {1e30, "1E30"},
      {-0.00001, "0.0000"},  // rounds to zero: no minus sign
      {0.00005, "0.0001"},   // above the tie as a double
      // exact ties, away from zero
      {0.03125, "0.0313"},
      {12.0625, "12.063"},
      {1234.25, "1234.3"},
      {-1234.25, "-1234.3"},
      // the decimals follow the size before rounding, so a carry into the
      // next size keeps them all
      {9.99996, "10.0000"},
      {99.9996, "100.000"},
      {999.99996, "1000.00"},
      {9999.996, "10000.0"},
      {0.99996, "1.0000"},
      {-9.99996, "-10.0000"},
      {-99.9996, "-100.000"},
      // the switch to scientific form follows the rounded value
      {99999.6, "1E5"},
      {99999.96, "1E5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloatWidth(6, c.value, '.'), c.text) << c.text;
  EXPECT_EQ(FormatFloatWidth(6, 0.5, ','), "0,5000");
  EXPECT_EQ(FormatFloatWidth(6, 123456, ','), "1,2346E5");
  // other widths keep the same rules
  const std::tuple<int, long double, const char*> widths[] = {
      {8, 1234.5678, "1234.568"},
      {8, 12345678.9, "1.234568E007"},
      {8, 0.5, "0.500000"},
      {5, 999.96, "1000.0"},
      {4, 999.6, "1E3"},
      {4, 12.34, "12.3"},
      {3, 500, "5E2"},
      {3, 99.6, "1E2"},
      {3, 12.3, "12"},
      {2, 7.6, "8"},
      {2, 12, "1E1"},
  };
  for (const auto& [width, value, text] : widths) {
    EXPECT_EQ(FormatFloatWidth(width, value, '.'), text) << width << " " << text;
  }
}

struct FixedCase {
  long double value;
  int width, decimals;
  const char* text;
};

TEST(Fixed, DecimalsWithTiesAwayFromZeroRightAligned) {
  const FixedCase cases[] = {
      {0.03125, 0, 4, "0.0313"},
      {7.125, 0, 2, "7.13"},
      {-7.125, 0, 2, "-7.13"},
      {0.125, 4, 2, "0.13"},
      {2.5, 0, 0, "3"},
      {-2.5, 0, 0, "-3"},
      {0.4, 0, 0, "0"},
      {-0.4, 0, 0, "0"},
      {6.2831853, 9, 5, "  6.28319"},
      {0.5, 9, 5, "  0.50000"},
      {-1.5, 9, 5, " -1.50000"},
      {-0.000001, 9, 5, "  0.00000"},
      {-0.0, 9, 5, "  0.00000"},
      {123456.789, 9, 5, "123456.78900"},  // never cut
      {3.52f, 4, 2, "3.52"},
      {1, 4, 2, "1.00"},
      // the exact binary value decides, not the decimal literal
      {10.045f, 4, 2, "10.05"},
      {10.045, 4, 2, "10.04"},
      {1e30, 0, 5, "1000000000000000019884624838656.00000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFixed(c.value, c.width, c.decimals, '.'), c.text) << c.text;
  }
  EXPECT_EQ(FormatFixed(2.5, 9, 5, ','), "  2,50000");
}

TEST(GeneralWidth, TwoSignificantDigitsOfTheCtfPhaseAngles) {
  const FormatCase cases[] = {
      {90, " 90"},     {120, "1.2E002"}, {0.00005, "5E-005"},
      {92.5, " 93"},   {100, "1E002"},   {125, "1.3E002"},  // printf would give 1.2e+02
      {99.5, "1E002"}, {9.95, "9.9"},                       // 9.9499999999999993 as a double
      {9.95f, "9.9"},                                       // 9.9499998 as a float
      {9.96, " 10"},   {89.99f, " 90"},  {0.5, "0.5"},
      {1, "  1"},      {-90, "-90"},     {0, "  0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGeneralWidth(c.value, 3, 2, '.'), c.text) << c.text;
  EXPECT_EQ(FormatGeneralWidth(120, 3, 2, ','), "1,2E002");
}

TEST(IntegerAndText, RightAlignedAndNeverCut) {
  EXPECT_EQ(FormatInt(5, 2), " 5");
  EXPECT_EQ(FormatInt(225, 2), "225");
  EXPECT_EQ(FormatInt(-1, 2), "-1");
  EXPECT_EQ(FormatInt(0), "0");
  EXPECT_EQ(FormatInt(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(PadLeft("abc", 6), "   abc");
  EXPECT_EQ(PadLeft("-0.12345", 6), "-0.12345");
  EXPECT_EQ(PadLeft("", 2), "  ");
}

TEST(NonFinite, WrittenAsWordsNotDigits) {
  const long double inf = std::numeric_limits<long double>::infinity();
  EXPECT_EQ(FormatStatNumber(std::numeric_limits<long double>::quiet_NaN(), '.'), "NAN");
  EXPECT_EQ(FormatFixed(inf, 9, 5, '.'), "      INF");
  EXPECT_EQ(FormatFloatWidth(6, -inf, '.'), "-INF");
  EXPECT_EQ(FormatGeneralWidth(-inf, 6, 2, '.'), "  -INF");
}

TEST(Append, BuildsALineInOneBuffer) {
  std::string line = "a";
  AppendFixed(line, 6.2831853, 9, 5, '.');
  line += ' ';
  AppendInt(line, 3, 2);
  line += '\t';
  AppendGeneral(line, 0.00001234, 15, 3, '.');
  line += '\t';
  AppendFloatWidth(line, 6, 0.5, '.');
  line += ';';
  AppendGeneralWidth(line, 90, 3, 2, '.');
  EXPECT_EQ(line, "a  6.28319  3\t1.234E-005\t0.5000; 90");
}

// ---- Differential check against the C library, whose printf prints the
// exact value of a long double correctly rounded in the current rounding
// mode. Exact ties are found with the directed modes: printed with one more
// digit, a tie is exact, so both directions give the same text, ending in 5.

class RoundingMode {
 public:
  explicit RoundingMode(int mode) : fOld(std::fegetround()) { std::fesetround(mode); }
  ~RoundingMode() { std::fesetround(fOld); }

 private:
  int fOld;
};

std::string Printf(const char* format, int precision, long double x, int mode) {
  RoundingMode rounding(mode);
  const int n = std::snprintf(nullptr, 0, format, precision, x);
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, precision, x);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// printf's %.{precision}Lf or %.{precision}Lg of x with ties away from zero,
// and no minus sign on a result of zero.
std::string PrintfTiesAway(char conversion, int precision, long double x) {
  const bool fixed = conversion == 'f';
  const char* tieFormat = fixed ? "%.*Lf" : "%.*Le";
  const int tiePrecision = fixed ? precision + 1 : std::max(precision, 1);
  const std::string up = Printf(tieFormat, tiePrecision, x, FE_UPWARD);
  const std::string down = Printf(tieFormat, tiePrecision, x, FE_DOWNWARD);
  const std::size_t last = fixed ? up.size() - 1 : up.find('e') - 1;
  const bool tie = up == down && up[last] == '5';
  const int mode = !tie ? FE_TONEAREST : x > 0 ? FE_UPWARD : FE_DOWNWARD;
  std::string text = Printf(fixed ? "%.*Lf" : "%.*Lg", precision, x, mode);
  if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos) text.erase(0, 1);
  return text;
}

// printf's exponent (e+05, e-123) in the form of the general forms (E005, E-123).
std::string WithOurExponent(std::string text, int minDigits) {
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  const bool negative = text[e + 1] == '-';
  std::string digits = text.substr(e + 2);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), '0');
  return text.substr(0, e) + (negative ? "E-" : "E") + digits;
}

TEST(Differential, FixedAndGeneralFormsMatchExactRounding) {
  std::mt19937_64 rng(20240611);
  const int decimalsChoice[] = {0, 1, 2, 4, 5, 9, 15, 25, 38, 39, 45};
  const int digitsChoice[] = {1, 2, 5, 6, 15, 17, 20, 25, 30, 36};
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    const int shape = i % 5;
    long double x;
    int decimals = decimalsChoice[rng() % std::size(decimalsChoice)];
    int digits = digitsChoice[rng() % std::size(digitsChoice)];
    if (shape == 0) {  // a double, as the writers mostly pass
      x = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 240) - 130);
    } else if (shape == 1) {  // a full 64-bit significand
      x = std::ldexp(static_cast<long double>(bits | (1ull << 63)),
                     static_cast<int>(rng() % 260) - 150);
    } else if (shape == 2) {  // few significant bits: many exact ties
      x = std::ldexp(static_cast<long double>(bits >> (44 + rng() % 20)),
                     static_cast<int>(rng() % 120) - 70);
    } else if (shape == 3) {  // an exact tie at the chosen number of decimals
      x = std::ldexp(static_cast<long double>((bits >> 20) | 1), -(decimals + 1));
      // and at a number of significant digits that rounds at the same place
      const std::string printed = Printf("%.*Le", 30, x, FE_TONEAREST);
      const int exp10 = std::atoi(printed.c_str() + printed.find('e') + 1);
      if (exp10 + 1 + decimals >= 1 && exp10 + 1 + decimals <= 36) digits = exp10 + 1 + decimals;
    } else {  // far beyond the doubles, now and then to the ends of the long double range
      const int range = (i % 40 == 4) ? 32000 : 2400;
      x = std::ldexp(static_cast<long double>(bits | 1),
                     static_cast<int>(rng() % range) - range / 2);
    }
    if (rng() & 1) x = -x;
    if (x == 0) continue;
    if (shape != 4 || std::fabs(x) < 1e40L) {
      ASSERT_EQ(FormatFixed(x, 0, decimals, '.'), PrintfTiesAway('f', decimals, x))
          << Printf("%.*La", 20, x, FE_TONEAREST) << " decimals " << decimals;
    }
    ASSERT_EQ(FormatGeneral(x, digits, 3, '.'), WithOurExponent(PrintfTiesAway('g', digits, x), 3))
        << Printf("%.*La", 20, x, FE_TONEAREST) << " digits " << digits;
  }
}

// Values next to powers of ten, where rounding carries into the next decade
// and the notation may switch: the statistics files' 15 digits and their
// neighbours, as doubles and as long doubles.
TEST(Differential, GeneralFormsNextToPowersOfTen) {
  for (int k = -6; k <= 18; ++k)
    for (const long double p : {std::pow(10.0L, k), static_cast<long double>(std::pow(10.0, k))})
      for (const long double x :
           {p, std::nextafter(p, 0.0L), std::nextafter(p, 1e30L),
            static_cast<long double>(std::nextafter(static_cast<double>(p), 0.0)),
            static_cast<long double>(std::nextafter(static_cast<double>(p), 1e30))})
        for (const int digits : {6, 14, 15, 16, 17, 18})
          for (const long double v : {x, -x})
            ASSERT_EQ(FormatGeneral(v, digits, 3, '.'),
                      WithOurExponent(PrintfTiesAway('g', digits, v), 3))
                << Printf("%.*La", 20, v, FE_TONEAREST) << " digits " << digits;
}

// ------------------------------------------------------------------ locale

class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : fName(name) {
    if (const char* v = std::getenv(name)) fOld = v;
  }
  ~ScopedEnv() {
    if (fOld) {
      setenv(fName, fOld->c_str(), 1);
    } else {
      unsetenv(fName);
    }
  }
  void Set(const char* value) {
    if (value) {
      setenv(fName, value, 1);
    } else {
      unsetenv(fName);
    }
  }

 private:
  const char* fName;
  std::optional<std::string> fOld;
};

TEST(Locale, DecimalSeparatorOfTheUsersNumberFormat) {
  ScopedEnv all("LC_ALL"), numeric("LC_NUMERIC"), lang("LANG");
  struct Case {
    const char *lcAll, *lcNumeric, *lang;
    char separator;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, '.'},
      {nullptr, nullptr, "C", '.'},
      {nullptr, nullptr, "POSIX", '.'},
      {nullptr, nullptr, "C.UTF-8", '.'},
      {nullptr, nullptr, "de_DE.UTF-8", ','},
      {nullptr, nullptr, "fr_FR@euro", ','},
      {nullptr, nullptr, "pt_BR", ','},
      {nullptr, nullptr, "en_US.UTF-8", '.'},
      {nullptr, nullptr, "ja_JP.eucJP", '.'},
      {nullptr, nullptr, "de_CH.UTF-8", '.'},
      {nullptr, nullptr, "es_MX.UTF-8", '.'},
      {nullptr, nullptr, "es_ES.UTF-8", ','},
      // LC_NUMERIC over LANG, LC_ALL over both; empty values do not count
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", ','},
      {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", '.'},
      {"ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ','},
      {"C", "de_DE.UTF-8", "de_DE.UTF-8", '.'},
      {"", "", "it_IT.UTF-8", ','},
  };
  for (const auto& c : cases) {
    all.Set(c.lcAll);
    numeric.Set(c.lcNumeric);
    lang.Set(c.lang);
    EXPECT_EQ(LocaleDecimalSeparator(), c.separator)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcNumeric ? c.lcNumeric : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace tavrix
