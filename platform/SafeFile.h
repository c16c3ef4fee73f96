// Buffered output files. A replacing writer never writes over the user's file
// in place: it writes a temporary file in the target's folder and renames it
// over the target in Commit, so a failure leaves the old file byte-identical
// and the target may be the very file a writer is reading from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavrix {

class TProgress;

class TFileWriter {
 public:
  enum class Mode {
    Replace,  // temporary file beside the target, renamed over it by Commit
    Direct    // the target itself, created anew (emptied when it exists)
  };

  // Opens the output; raises FileError naming Path and the system's reason.
  explicit TFileWriter(std::string Path, Mode How = Mode::Replace);
  // In Direct mode, with an existing target emptied in steps and a KeepAlive
  // between them: a file system may take half a second to free the blocks of
  // a gigabyte file, which a window must not wait for in one piece.
  TFileWriter(std::string Path, const TProgress& Emptying,
              std::int64_t Step = std::int64_t{64} << 20);
  // Without Commit the output is discarded (Replace) or closed as far as it
  // was written (Direct).
  ~TFileWriter();
  TFileWriter(const TFileWriter&) = delete;
  TFileWriter& operator=(const TFileWriter&) = delete;

  void Write(std::string_view Text);
  void Write(char c) {
    if (fBuffer.size() >= kFlushAt) Flush();
    fBuffer.push_back(c);
  }
  // Writes Text followed by CR LF.
  void WriteLine(std::string_view Text) {
    Write(Text);
    Write("\r\n");
  }

  // Writes out what is buffered, closes the file and, in Replace mode, renames
  // it over the target. Raises FileError on any failure (the temporary file is
  // removed, the target untouched).
  void Commit();

  // The first half of Commit: writes out what is buffered and closes the file
  // without renaming it, so that several files can be completed before any of
  // them replaces its target. Commit then only renames; without it the
  // temporary file is removed. Raises FileError like Commit.
  void Close();

  // Commit for several files that belong together (a project's .cpr and
  // .crc): either every target is replaced or none is changed. Each writer is
  // closed first; every target is checked before the first rename (a folder
  // in the way), and when a later rename fails the targets already replaced
  // get their old files back. Raises FileError naming the target that failed;
  // no temporary file is left behind.
  static void CommitTogether(std::initializer_list<TFileWriter*> Writers);

  const std::string& Path() const { return fPath; }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  void Flush();
  [[noreturn]] void Fail(const std::string& what);

  std::string fPath;
  std::string fTempPath;  // empty in Direct mode
  std::FILE* fFile = nullptr;
  bool fClosed = false;  // Close done, the rename still to come
  std::string fBuffer;
};

}  // namespace tavrix
