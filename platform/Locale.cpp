// The decimal separator of the user's number format.
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/NumberText.h"
#include "platform/TextUtil.h"

namespace tavrix {
namespace {

// The decimal separator that a locale name ("de_DE.UTF-8", "pt_BR@euro")
// stands for, for machines where that locale is not installed: a comma for the
// languages that write one, except in the regions of those languages that
// write a point.
char DecimalSeparatorOfLocaleName(std::string_view Name) {
  const std::size_t languageEnd = std::min(Name.find_first_of("_.@"), Name.size());
  std::string language(Name.substr(0, languageEnd));
  for (char& c : language) c = LowerAscii(c);
  std::string_view region;
  if (languageEnd < Name.size() && Name[languageEnd] == '_') {
    region = Name.substr(languageEnd + 1);
    region = region.substr(0, std::min(region.find_first_of(".@"), region.size()));
  }
  static constexpr std::string_view kCommaLanguages[] = {
      "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et",
      "eu", "fi", "fo", "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka",
      "kk", "ky", "lb", "lt", "lv", "mk", "mn", "nb", "nl", "nn", "no", "pl",
      "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi"};
  static constexpr std::pair<std::string_view, std::string_view> kPointRegions[] = {
      {"de", "CH"}, {"de", "LI"}, {"it", "CH"}, {"es", "MX"}, {"es", "US"}, {"es", "PR"},
      {"es", "DO"}, {"es", "GT"}, {"es", "HN"}, {"es", "NI"}, {"es", "PA"}, {"es", "SV"}};
  if (std::find(std::begin(kCommaLanguages), std::end(kCommaLanguages), language) ==
      std::end(kCommaLanguages)) {
    return '.';
  }
  for (const auto& [lang, reg] : kPointRegions) {
    if (lang == language && reg == region) return '.';
  }
  return ',';
}

}  // namespace

char LocaleDecimalSeparator() {
  // The order of precedence of the C library: LC_ALL, LC_NUMERIC, LANG.
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  if (name == nullptr) return '.';
  // Asked of a locale object of our own, so that nothing global changes.
  if (locale_t locale = newlocale(LC_NUMERIC_MASK, name, locale_t{})) {
    const char* radix = nl_langinfo_l(RADIXCHAR, locale);
    const char separator =
        (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : 0;
    freelocale(locale);
    if (separator != 0) return separator;
  }
  return DecimalSeparatorOfLocaleName(name);
}

}  // namespace tavrix
