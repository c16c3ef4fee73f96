// What the fuzz targets share: the readers take paths, so each input is
// written to files in one folder per process, and a map that loads goes on
// through what a user does next with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavrix/map.h"

namespace tavrix::fuzz {

// The process's own folder for input files: under $TMPDIR (else /tmp), made on
// first use and removed at a normal exit. With TAVRIX_FUZZ_KEEP set to a
// folder, every file written is also copied there, so that an input can be
// kept as the files the readers saw (the regression files of the tests).
const std::string& WorkFolder();

// Writes Bytes to Name in the work folder, replacing what was there, and
// returns its path.
std::string WriteInput(const std::string& Name, std::string_view Bytes);
inline std::string WriteInput(const std::string& Name, const std::uint8_t* Data, std::size_t Size) {
  return WriteInput(Name, std::string_view(reinterpret_cast<const char*>(Data), Size));
}

// Called with the error a reader answered an input with: printed when
// TAVRIX_FUZZ_VERBOSE is set, to see what a seed reaches.
void Refused(const Error& Answer);

// What a user does with a map that was read, for maps small enough to keep
// the fuzzer fast: both kinds of detection, and saving it in every format it
// can be saved in (into the work folder). Errors of the tavrix family are
// the answers these may give; anything else escapes and is a finding. The
// map and the grains are checked against what they promise (phase numbers of
// the map's phases, unit quaternions, misorientations of 0 to pi or -1, every
// indexed pixel in one grain of its phase); a broken promise aborts.
void UseMap(const Map& Loaded, bool SaveAsProject);

}  // namespace tavrix::fuzz
