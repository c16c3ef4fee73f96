// Placeholder until this part of the system is built.
#include "platform/NumberText.h"
#include "platform/Errors.h"
namespace tavrix {
double StrToFloat(std::string_view, char) { throw Error("number texts: not built yet"); }
float StrToSingle(std::string_view, char) { throw Error("number texts: not built yet"); }
std::int32_t StrToInt(std::string_view) { throw Error("number texts: not built yet"); }
std::string FormatGeneral(long double, int, int, char) { throw Error("number texts: not built yet"); }
std::string FormatFloatWidth(int, long double, char) { throw Error("number texts: not built yet"); }
std::string FormatFixed(long double, int, int, char) { throw Error("number texts: not built yet"); }
std::string FormatGeneralWidth(long double, int, int, char) { throw Error("number texts: not built yet"); }
std::string FormatInt(std::int64_t, int) { throw Error("number texts: not built yet"); }
std::string PadLeft(std::string_view, int) { throw Error("number texts: not built yet"); }
char LocaleDecimalSeparator() { return 0x2e; }
std::string Cp1252ToUtf8(std::string_view) { throw Error("number texts: not built yet"); }
std::string Utf8ToCp1252(std::string_view) { throw Error("number texts: not built yet"); }
}  // namespace tavrix
