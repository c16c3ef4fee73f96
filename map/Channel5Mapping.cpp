/*
 * Maps a project's data file into memory read-only and private. On the first request for writable
 * bytes it makes the whole mapping writable, so edits land in private copies of the pages; the
 * destructor unmaps it.
 */
#include "map/Channel5Mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"
#include "platform/TextUtil.h"

namespace tavrix::channel5 {

TMapping::~TMapping() {
  if (fData) ::munmap(fData, fSize);
}

void TMapping::Map(const std::string& Path, std::size_t Size) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError(Path, 0, "cannot open the file: " + SystemErrorText(errno));
  void* p = ::mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (p == MAP_FAILED) throw FileError(Path, 0, "cannot map the file: " + SystemErrorText(err));
  fData = static_cast<std::uint8_t*>(p);
  fSize = Size;
}

std::uint8_t* TMapping::Writable(const std::string& Path) {
  if (!fWritable) {
    if (::mprotect(fData, fSize, PROT_READ | PROT_WRITE) != 0)
      throw FileError(Path, 0, "cannot make a private copy of the data: " + SystemErrorText(errno));
    fWritable = true;
  }
  return fData;
}

}  // namespace tavrix::channel5
