#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "platform/Errors.h"

namespace tavrix {

namespace {

std::string SystemReason(int err) { return std::strerror(err); }

// A process-wide counter that makes the names of temporary files unique
// among the threads of this process; the process id, among processes.
std::atomic<std::uint64_t> gTempCounter{0};

// Creates a new temporary file beside Target. Created with 0666 so that the
// kernel applies the umask, as it would to the target itself (reading the
// umask would mean setting it, which races with every other thread creating
// a file); a target that exists lends its own mode.
int CreateTempBeside(const std::string& Target, std::string& TempPath) {
  const std::filesystem::path target(Target);
  const std::string folder = target.parent_path().string();
  const std::string stem = (folder.empty() ? std::string() : folder + "/") + "." +
                           target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempPath = stem + std::to_string(gTempCounter.fetch_add(1));
    const int fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat st;
      if (::stat(Target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

TFileWriter::TFileWriter(std::string Path, Mode How) : fPath(std::move(Path)) {
  fBuffer.reserve(kFlushAt + 64);
  if (How == Mode::Direct) {
    fFile = std::fopen(fPath.c_str(), "wb");
    if (!fFile) throw FileError(fPath, 0, "cannot create the file: " + SystemReason(errno));
    return;
  }
  std::string temp;
  const int fd = CreateTempBeside(fPath, temp);
  if (fd < 0)
    throw FileError(fPath, 0, "cannot create a temporary file beside it: " + SystemReason(errno));
  fTempPath = temp;
  fFile = ::fdopen(fd, "wb");
  if (!fFile) {
    int err = errno;
    ::close(fd);
    ::unlink(fTempPath.c_str());
    throw FileError(fPath, 0, "cannot open a temporary file beside it: " + SystemReason(err));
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
        Fail("cannot write: " + SystemReason(errno));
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
  if (!ok) Fail("cannot write: " + SystemReason(errno));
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
  if (std::fflush(fFile) != 0) Fail("cannot write: " + SystemReason(errno));
  if (!fTempPath.empty() && ::fsync(::fileno(fFile)) != 0)
    Fail("cannot write: " + SystemReason(errno));
  std::FILE* f = fFile;
  fFile = nullptr;
  if (std::fclose(f) != 0) {
    int err = errno;
    if (!fTempPath.empty()) ::unlink(fTempPath.c_str());
    throw FileError(fPath, 0, "cannot write: " + SystemReason(err));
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
    throw FileError(fPath, 0, "cannot replace the file: " + SystemReason(err));
  }
}

}  // namespace tavrix
