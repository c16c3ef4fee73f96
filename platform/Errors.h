// The one small family of errors that the core raises.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavrix {

// Base of every error the core raises on purpose. Front ends show what().
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that should hold a number and does not. The message quotes the text.
class ConvertError : public Error {
 public:
  using Error::Error;
};

// A file that cannot be opened, read, parsed or written. The message names the
// file, the line (1-based) or record when there is one, and what was expected.
class FileError : public Error {
 public:
  // line 0 means "no particular line". record is a free text such as
  // "record 17" or "key [Job] xCells"; empty when not used.
  FileError(std::string path, std::int64_t line, const std::string& expected,
            std::string record = {});

  const std::string& path() const { return fPath; }
  std::int64_t line() const { return fLine; }

 private:
  std::string fPath;
  std::int64_t fLine;
};

}  // namespace tavrix
