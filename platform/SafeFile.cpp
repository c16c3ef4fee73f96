#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/Errors.h"
#include "platform/Progress.h"
#include "platform/TextUtil.h"

namespace tavrix {

namespace {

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

// Raises when Path cannot be replaced by renaming a file over it: a folder
// of that name is in the way.
void CheckReplaceable(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw FileError(Path, 0, "cannot replace the file: " + SystemErrorText(EISDIR));
}

// A second name for the existing file Path, beside it, so that it can be put
// back after Path has been replaced. Empty when Path does not exist or the
// file system cannot give a file two names.
std::string KeepOldFile(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0) return {};
  const std::filesystem::path target(Path);
  const std::string folder = target.parent_path().string();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = (folder.empty() ? std::string() : folder + "/") + "." +
                       target.filename().string() + ".old-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return {};
    ::close(fd);
    ::unlink(name.c_str());  // only the unique name is wanted
    if (::link(Path.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

TFileWriter::TFileWriter(std::string Path, const TProgress& Emptying, std::int64_t Step)
    : fPath(std::move(Path)) {
  fBuffer.reserve(kFlushAt + 64);
  // Opened without emptying, then cut down from the end a step at a time;
  // the file (its links, owner and mode) stays the one "wb" would empty.
  const int fd = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw FileError(fPath, 0, "cannot create the file: " + SystemErrorText(errno));
  const auto fail = [&](int err) {
    ::close(fd);
    throw FileError(fPath, 0, "cannot create the file: " + SystemErrorText(err));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) fail(errno);
  if (S_ISREG(st.st_mode)) {
    const off_t step = static_cast<off_t>(std::max<std::int64_t>(Step, 1));
    for (off_t size = st.st_size; size > 0;) {
      size = size > step ? size - step : 0;
      if (::ftruncate(fd, size) != 0) fail(errno);
      if (size > 0) Emptying.KeepAlive();
    }
  }
  fFile = ::fdopen(fd, "wb");
  if (!fFile) fail(errno);
}

TFileWriter::TFileWriter(std::string Path, Mode How) : fPath(std::move(Path)) {
  fBuffer.reserve(kFlushAt + 64);
  if (How == Mode::Direct) {
    fFile = std::fopen(fPath.c_str(), "wb");
    if (!fFile) throw FileError(fPath, 0, "cannot create the file: " + SystemErrorText(errno));
    return;
  }
  std::string temp;
  const int fd = CreateTempBeside(fPath, temp);
  if (fd < 0)
    throw FileError(fPath, 0,
                    "cannot create a temporary file beside it: " + SystemErrorText(errno));
  fTempPath = temp;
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

void TFileWriter::CommitTogether(std::initializer_list<TFileWriter*> Writers) {
  for (TFileWriter* w : Writers)
    if (!w->fClosed && w->fFile) w->Close();
  for (TFileWriter* w : Writers) CheckReplaceable(w->fPath);
  struct TReplaced {
    const std::string* Path;
    bool Existed;     // the target was there before
    std::string Old;  // the second name of its old file, when one could be made
  };
  std::vector<TReplaced> replaced;
  std::size_t left = Writers.size();
  for (TFileWriter* w : Writers) {
    --left;
    if (!w->fClosed) continue;  // Direct mode: written in place
    w->fClosed = false;
    // An old file keeps a second name until the renames after it are done,
    // so that a failed one can put it back; the last target needs none.
    struct stat st;
    const bool existed = left > 0 && ::lstat(w->fPath.c_str(), &st) == 0;
    std::string old = existed ? KeepOldFile(w->fPath) : std::string();
    if (std::rename(w->fTempPath.c_str(), w->fPath.c_str()) == 0) {
      replaced.push_back({&w->fPath, existed, std::move(old)});
      continue;
    }
    const int err = errno;
    ::unlink(w->fTempPath.c_str());
    if (!old.empty()) ::unlink(old.c_str());
    for (TFileWriter* rest : Writers)
      if (rest->fClosed) {
        rest->fClosed = false;
        ::unlink(rest->fTempPath.c_str());
      }
    std::string lost;
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      if (!it->Existed) {
        ::unlink(it->Path->c_str());
      } else if (it->Old.empty() || std::rename(it->Old.c_str(), it->Path->c_str()) != 0) {
        lost += "; " + *it->Path + " could not be put back" +
                (it->Old.empty() ? std::string() : ", its old file is " + it->Old);
      }
    }
    throw FileError(w->fPath, 0, "cannot replace the file: " + SystemErrorText(err) + lost);
  }
  for (const TReplaced& r : replaced)
    if (!r.Old.empty()) ::unlink(r.Old.c_str());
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
