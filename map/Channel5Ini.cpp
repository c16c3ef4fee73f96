/*
 * Reads a project or crystal file whole, within a size limit, and splits it into sections and
 * entries, keeping each entry's line number. ParseIni never fails: lines it cannot place are
 * skipped. TKeyReader then converts values with StrToInt, StrToFloat and StrToSingle, and rethrows
 * any ConvertError as a FileError naming the file, the line and the key. The decimal separator is
 * chosen for each value on its own by Separator.
 */
#include "map/Channel5Ini.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/Errors.h"
#include "platform/NumberText.h"
#include "platform/TextUtil.h"

namespace tavrix::channel5 {

namespace {

// Project numbers use '.' even from machines set to a comma; a value with a
// comma and no point can only mean the comma.
char Separator(std::string_view v) {
  // For example, "1,5" gives ',', while "1.5" and "1,000.5" give '.'.
  return v.find('.') == std::string_view::npos && v.find(',') != std::string_view::npos ? ',' : '.';
}

}  // namespace

std::string ReadTextFile(const std::string& Path) {
  std::error_code ec;
  // The error_code overload keeps filesystem exceptions out, so a missing or unreadable path
  // becomes FileError; a directory also fails this test.
  if (!std::filesystem::is_regular_file(Path, ec))
    throw FileError(Path, 0, "the file does not exist");
  const std::uintmax_t size = std::filesystem::file_size(Path, ec);
  if (ec) throw FileError(Path, 0, "cannot read the file: " + ec.message());
  // The size is checked before the buffer is allocated, so an oversized file is never read into
  // memory.
  if (size > kMaxTextFileSize)
    throw FileError(Path, 0,
                    "a text file of at most " + std::to_string(kMaxTextFileSize) +
                        " bytes, found " + std::to_string(size));
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw FileError(Path, 0, "cannot open the file: " + SystemErrorText(errno));
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // A short read, such as a file that shrank after its size was taken, is an error rather than a
  // text padded with NULs.
  if (static_cast<std::uintmax_t>(in.gcount()) != size)
    throw FileError(Path, 0, "cannot read the whole file");
  return text;
}

TIniFile ParseIni(std::string_view Text) {
  TIniFile ini;
  // Sections[0] is the nameless section that collects keys before the first header; it exists even
  // when empty.
  ini.Sections.push_back({});
  std::int64_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < Text.size()) {
    std::size_t end = Text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view line = Text.substr(pos, end - pos);
    pos = end;
    if (pos < Text.size())
      pos += (Text[pos] == '\r' && pos + 1 < Text.size() && Text[pos + 1] == '\n') ? 2 : 1;
    ++lineNo;
    std::string_view trimmed = TrimBlanks(line);
    // Blank and ';' lines are skipped but still counted in lineNo.
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      // A repeated section name opens a second section; TIniFile::Find returns only the first.
      ini.Sections.push_back({std::string(TrimBlanks(trimmed.substr(1, trimmed.size() - 2))), {}});
      continue;
    }
    // The '=' is found in the untrimmed line. Only the key is trimmed; the value keeps its blanks,
    // and the conversions trim it later. "=x" gives an empty key.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    ini.Sections.back().Entries.push_back(
        {std::string(TrimBlanks(line.substr(0, eq))), std::string(line.substr(eq + 1)), lineNo});
  }
  return ini;
}

const TIniEntry& TKeyReader::Require(std::string_view Key) const {
  const TIniEntry* e = Find(Key);
  if (!e) throw FileError(fPath, 0, "the key is missing", Name(Key));
  return *e;
}

std::int32_t TKeyReader::Int(const TIniEntry& e) const {
  try {
    return StrToInt(TrimBlanks(e.Value));
  } catch (const ConvertError&) {
    // The message quotes the value as written in the file, not trimmed.
    throw FileError(fPath, e.Line, "an integer, found \"" + e.Value + "\"", Name(e.Key));
  }
}

double TKeyReader::Double(const TIniEntry& e) const {
  const std::string_view v = TrimBlanks(e.Value);
  try {
    return StrToFloat(v, Separator(v));
  } catch (const ConvertError&) {
    throw FileError(fPath, e.Line, "a number, found \"" + e.Value + "\"", Name(e.Key));
  }
}

float TKeyReader::Single(const TIniEntry& e) const {
  const std::string_view v = TrimBlanks(e.Value);
  try {
    // Same as Double, but converted to a 4-byte float, the type of the TCrySet lattice fields.
    return StrToSingle(v, Separator(v));
  } catch (const ConvertError&) {
    throw FileError(fPath, e.Line, "a number, found \"" + e.Value + "\"", Name(e.Key));
  }
}

}  // namespace tavrix::channel5
