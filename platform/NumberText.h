// The system's number texts: every text-to-number and number-to-text
// conversion of the readers, writers and statistics files goes through here
// (parsing in NumberParse.cpp, the exact decimal forms in NumberFormat.cpp,
// the user's separator in Locale.cpp).
//
// The decimal separator is always a parameter (the front ends take it from
// the user's locale; file formats that fix '.' pass '.'). Formatting works on
// the exact value of its long double argument and rounds an exact decimal tie
// half away from zero (0.03125 with 4 decimals gives 0.0313), which printf
// does not do. A value that rounds to zero is written without a minus sign.
// Infinities and NaN are written as INF, -INF and NAN.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

// ---- Parsing. Bad text raises ConvertError quoting the text.

// Optional leading and trailing spaces, an optional sign, digits with at most
// one DecimalSeparator ("1." and ".5" are accepted, "." is not), an optional
// exponent (e or E, an optional sign, digits). Nearest double; a value beyond
// the largest double is an error, one below the smallest subnormal gives 0.
double StrToFloat(std::string_view Text, char DecimalSeparator);

// As StrToFloat, rounded once to the nearest long double (80-bit extended on
// x86-64): the thresholds typed by the user, converted to radians in extended
// precision before they are stored as doubles.
long double StrToExtended(std::string_view Text, char DecimalSeparator);

// As StrToFloat, rounded once to the nearest float (lattice constants).
float StrToSingle(std::string_view Text, char DecimalSeparator);

// Optional leading spaces, an optional sign, digits; nothing after them.
// Values outside the 32-bit range are errors.
std::int32_t StrToInt(std::string_view Text);

// ---- Formatting.

// The general form: Value rounded to Digits significant digits, trailing
// zeros and a trailing separator removed; fixed notation when
// 0.0001 <= |rounded| < 10^Digits, otherwise the first digit, the separator
// and the further digits if any, the letter E, '-' only for a negative
// exponent, and the exponent with at least MinExpDigits digits. 0 gives "0".
// Digits is taken in 1..36. The CTF steps use Digits 15, MinExpDigits 1
// (1E-5).
std::string FormatGeneral(long double Value, int Digits, int MinExpDigits, char DecimalSeparator);

// The statistics-file name form: 6 gives 6, 6.1234567 gives 6.12346,
// 0.00005 gives 5E-0005, 1234567 gives 1.23457E0006.
inline std::string FormatFileNameNumber(long double Value, char Sep) {
  return FormatGeneral(Value, 6, 4, Sep);
}

// The statistics-file form of real numbers ("%g"): 15 significant digits,
// 1.12837916709551, 1.234E-005.
inline std::string FormatStatNumber(long double Value, char Sep) {
  return FormatGeneral(Value, 15, 3, Sep);
}

// Fixed notation with Width - 1 significant digits and a number of decimals
// chosen by the size of |Value| before rounding (Width-5 from 1000 up,
// Width-4 from 100, Width-3 from 10, Width-2 below 10), all of them written;
// rounded once, at the coarser of the last significant digit and the last
// decimal, so a carry keeps the decimals (9.99996 -> 10.0000, 99999.4 ->
// 99999.0). Values whose rounded form has more than Width - 1 integer digits
// switch to scientific form: Width - 1 significant digits without trailing
// zeros, E, the exponent with at least as many digits as the decimals chosen
// (99999.6 -> 1E5). Width 6: 1234.56 -> 1234.6, 0.5 -> 0.5000,
// 123456 -> 1.2346E5. Width is taken in 2..37.
std::string FormatFloatWidth(int Width, long double Value, char DecimalSeparator);

// printf-like pieces of the writers' patterns.
// "%W.Df": fixed notation with Decimals decimals (taken in 0..100),
// right-aligned in at least Width characters, never cut.
std::string FormatFixed(long double Value, int Width, int Decimals, char DecimalSeparator);
// "%W.Pg": FormatGeneral(Value, P, 3, Sep) right-aligned in Width
// (%3.2g: 90 -> " 90", 120 -> "1.2E002", 0.00005 -> "5E-005").
std::string FormatGeneralWidth(long double Value, int Width, int Precision, char DecimalSeparator);
// "%Wd": the integer right-aligned in at least Width characters.
std::string FormatInt(std::int64_t Value, int Width = 0);
// "%Ws": Text right-aligned in at least Width characters, never cut.
std::string PadLeft(std::string_view Text, int Width);

// The same forms appended to Out, for writers that build a whole line in one
// buffer: once Out has grown, a number costs no allocation.
void AppendGeneral(std::string& Out, long double Value, int Digits, int MinExpDigits,
                   char DecimalSeparator);
void AppendFloatWidth(std::string& Out, int Width, long double Value, char DecimalSeparator);
void AppendFixed(std::string& Out, long double Value, int Width, int Decimals,
                 char DecimalSeparator);
void AppendGeneralWidth(std::string& Out, long double Value, int Width, int Precision,
                        char DecimalSeparator);
void AppendInt(std::string& Out, std::int64_t Value, int Width = 0);

// The decimal separator of the user's number format, from LC_ALL,
// LC_NUMERIC and LANG (in that order of precedence; empty ones do not
// count); '.' when none is set. Asks the named locale when it is installed,
// otherwise goes by its language (a comma for de, fr, ru, ...).
char LocaleDecimalSeparator();

}  // namespace tavrix
