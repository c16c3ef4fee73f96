#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Errors.h"
#include "platform/TextUtil.h"

namespace tavrix {

namespace {

// The mode a newly created file would get: what the target has now, or the
// usual 0666 less the umask.
mode_t TargetMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

TFileWriter::TFileWriter(std::string Path, Mode How) : fPath(std::move(Path)) {
  fBuffer.reserve(kFlushAt + 64);
  if (How == Mode::Direct) {
    fFile = std::fopen(fPath.c_str(), "wb");
    if (!fFile) throw FileError(fPath, 0, "cannot create the file: " + SystemErrorText(errno));
    return;
  }
  std::filesystem::path target(fPath);
  std::filesystem::path folder = target.parent_path();
  std::string name = target.filename().string();
  std::string pattern =
      (folder.empty() ? std::string() : folder.string() + "/") + "." + name + ".tmp-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw FileError(fPath, 0, "cannot create a temporary file beside it: " + SystemErrorText(errno));
  ::fchmod(fd, TargetMode(fPath));
  fTempPath = pattern;
  fFile = ::fdopen(fd, "wb");
  if (!fFile) {
    int err = errno;
    ::close(fd);
    ::unlink(fTempPath.c_str());
    throw FileError(fPath, 0, "cannot open a temporary file beside it: " + SystemErrorText(err));
  }
}

TFileWriter::~TFileWriter() {
  if (fClosed) {
    ::unlink(fTempPath.c_str());
    return;
  }
  if (!fFile) return;
  if (fTempPath.empty()) {
    // Direct mode keeps what was written; a destructor cannot report errors.
    if (!fBuffer.empty()) std::fwrite(fBuffer.data(), 1, fBuffer.size(), fFile);
    std::fclose(fFile);
  } else {
    std::fclose(fFile);
    ::unlink(fTempPath.c_str());
  }
}

void TFileWriter::Write(std::string_view Text) {
  if (fBuffer.size() + Text.size() > kFlushAt) {
    Flush();
    if (Text.size() > kFlushAt) {
      if (std::fwrite(Text.data(), 1, Text.size(), fFile) != Text.size())
        Fail("cannot write: " + SystemErrorText(errno));
      return;
    }
  }
  fBuffer.append(Text);
}

void TFileWriter::Flush() {
  if (fBuffer.empty() || !fFile) return;
  std::size_t n = std::fwrite(fBuffer.data(), 1, fBuffer.size(), fFile);
  bool ok = n == fBuffer.size();
  fBuffer.clear();
  if (!ok) Fail("cannot write: " + SystemErrorText(errno));
}

void TFileWriter::Fail(const std::string& what) {
  if (fFile) {
    std::fclose(fFile);
    fFile = nullptr;
  }
  if (!fTempPath.empty()) ::unlink(fTempPath.c_str());
  throw FileError(fPath, 0, what);
}

void TFileWriter::Close() {
  if (!fFile) throw FileError(fPath, 0, "the file was already closed");
  Flush();
  if (std::fflush(fFile) != 0) Fail("cannot write: " + SystemErrorText(errno));
  if (!fTempPath.empty() && ::fsync(::fileno(fFile)) != 0)
    Fail("cannot write: " + SystemErrorText(errno));
  std::FILE* f = fFile;
  fFile = nullptr;
  if (std::fclose(f) != 0) {
    int err = errno;
    if (!fTempPath.empty()) ::unlink(fTempPath.c_str());
    throw FileError(fPath, 0, "cannot write: " + SystemErrorText(err));
  }
  fClosed = !fTempPath.empty();
}

void TFileWriter::Commit() {
  if (!fClosed) Close();
  if (!fClosed) return;  // Direct mode: nothing to rename
  fClosed = false;
  if (std::rename(fTempPath.c_str(), fPath.c_str()) != 0) {
    int err = errno;
    ::unlink(fTempPath.c_str());
    throw FileError(fPath, 0, "cannot replace the file: " + SystemErrorText(err));
  }
}

}  // namespace tavrix
