#include "platform/Errors.h"

namespace tavrix {

namespace {
std::string ComposeFileMessage(const std::string& path, std::int64_t line,
                               const std::string& expected,
                               const std::string& record) {
  std::string text = path;
  if (line > 0) text += ", line " + std::to_string(line);
  if (!record.empty()) text += ", " + record;
  text += ": " + expected;
  return text;
}
}  // namespace

FileError::FileError(std::string path, std::int64_t line,
                     const std::string& expected, std::string record)
    : Error(ComposeFileMessage(path, line, expected, record)),
      fPath(std::move(path)),
      fLine(line) {}

}  // namespace tavrix
