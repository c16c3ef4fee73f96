// The data file (.crc) of an open Channel 5 project, mapped into memory
// read-only and private: edits go to copies of the touched pages and never
// reach the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrix::channel5 {

class TMapping {
 public:
  TMapping() = default;
  TMapping(const TMapping&) = delete;
  TMapping& operator=(const TMapping&) = delete;
  ~TMapping();

  // Maps the first Size bytes of the file Path. Raises FileError naming the
  // file when it cannot be opened or mapped.
  void Map(const std::string& Path, std::size_t Size);

  const std::uint8_t* Data() const { return fData; }
  std::size_t Size() const { return fSize; }

  // The mapped bytes, writable: the pages become private copies as they are
  // touched. Path names the file in the error raised when that fails.
  std::uint8_t* Writable(const std::string& Path);

 private:
  std::uint8_t* fData = nullptr;
  std::size_t fSize = 0;
  bool fWritable = false;
};

}  // namespace tavrix::channel5
