// The INI text of Channel 5 project (.cpr) and crystal (.cry) files: reading
// a bounded text file, parsing its sections and keys, and reading values with
// errors that name the file, the line and the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/TextUtil.h"

namespace tavrix::channel5 {

// Project and crystal files are a few kilobytes, a project of 255 phases some
// hundred; anything larger is not one. The limit also bounds what parsing a
// damaged one builds: its sections and keys take some tens of bytes each.
inline constexpr std::uintmax_t kMaxTextFileSize = 1u << 20;

// The whole file Path, at most kMaxTextFileSize bytes. Raises FileError
// naming the file when it is missing, larger or cannot be read.
std::string ReadTextFile(const std::string& Path);

struct TIniEntry {
  std::string Key;
  std::string Value;  // as in the file, trailing spaces included
  std::int64_t Line = 0;
};

struct TIniSection {
  std::string Name;  // "" for lines before the first section
  std::vector<TIniEntry> Entries;

  const TIniEntry* Find(std::string_view Key) const {
    for (const TIniEntry& e : Entries)
      if (SameText(e.Key, Key)) return &e;
    return nullptr;
  }
  // Sets Key (first match) or appends it.
  void Set(std::string_view Key, std::string Value) {
    for (TIniEntry& e : Entries)
      if (SameText(e.Key, Key)) {
        e.Value = std::move(Value);
        return;
      }
    Entries.push_back({std::string(Key), std::move(Value), 0});
  }
  void AddMissing(std::string_view Key, std::string Value) {
    if (!Find(Key)) Entries.push_back({std::string(Key), std::move(Value), 0});
  }
};

struct TIniFile {
  std::vector<TIniSection> Sections;

  const TIniSection* Find(std::string_view Name) const {
    for (const TIniSection& s : Sections)
      if (SameText(s.Name, Name)) return &s;
    return nullptr;
  }
  TIniSection* Find(std::string_view Name) {
    for (TIniSection& s : Sections)
      if (SameText(s.Name, Name)) return &s;
    return nullptr;
  }
};

// Sections in any order; keys split on the first '='; CR LF, LF or CR line
// ends; lines without '=' and ';' comments are skipped.
TIniFile ParseIni(std::string_view Text);

// Reads the keys of one INI source and names it in every error: FileError
// with the file (Path, which must outlive the reader), the key's line and
// "key <Label> <Key>". Section may be nullptr (no key is found then).
class TKeyReader {
 public:
  TKeyReader(const std::string& Path, const TIniSection* Section, std::string Label)
      : fPath(Path), fSection(Section), fLabel(std::move(Label)) {}

  const TIniEntry* Find(std::string_view Key) const {
    return fSection ? fSection->Find(Key) : nullptr;
  }
  // The key; raises "the key is missing" without it.
  const TIniEntry& Require(std::string_view Key) const;

  // The value as an integer, a double or a 4-byte float.
  std::int32_t Int(const TIniEntry& e) const;
  double Double(const TIniEntry& e) const;
  float Single(const TIniEntry& e) const;

  std::string Name(std::string_view Key) const {
    return "key " + (fLabel.empty() ? std::string() : fLabel + " ") + std::string(Key);
  }
  const std::string& Path() const { return fPath; }

 private:
  const std::string& fPath;
  const TIniSection* fSection;
  std::string fLabel;
};

}  // namespace tavrix::channel5
