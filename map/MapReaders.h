// The readers behind TEBSDMap::Load for the formats picked by extension
// (map/MapFormat.h), and what they share. Internal to map/.
//
// Each reader works on the map being read (filename set, everything else as
// a new map has it), fills the grid, the phases and the pixel arrays as the
// project and ANG readers do, and leaves the neighbour pass to Load. They
// read BC and BS as Options say, take a missing Laue group from Options.Laue
// and report through Options.Progress (positions 0..49, cancel checked once
// per row). Every failure raises FileError (or Error, LaueGroupMissing,
// Cancelled) naming the file, the line or dataset and what was expected;
// nothing is shown or asked here. Sizes are checked against the file before
// anything is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "map/EBSDMap.h"
#include "map/MapFormat.h"

namespace tavrix::detail {

// Oxford Channel Text File (map/CtfReader.cpp, docs/formats/ctf.md).
void ReadCtf(TEBSDMap& Map, const TReadOptions& Options);
// Oxford H5OINA, slice 1 (map/H5oinaReader.cpp, docs/formats/h5oina.md).
void ReadH5oina(TEBSDMap& Map, const TReadOptions& Options);
// EDAX OIM Analysis HDF5 (map/EdaxH5Reader.cpp, docs/formats/edax-h5.md);
// there is no band slope, and the Laue group follows from the lattice.
void ReadEdaxH5(TEBSDMap& Map, const TReadOptions& Options);

// The most phases a map file may list: phase numbers are bytes in Oxford
// files.
inline constexpr std::size_t kMaxFilePhases = 255;

// A phase of an Oxford file (CTF phase line, H5OINA phase group), made as a
// Channel 5 project's phases are: the Laue group as the file gives it, or
// from the space group when the file gives none (LaueGroup missing); a group
// above 11 is taken from Laue (LaueGroupFor). Name is UTF-8.
std::unique_ptr<TPhase> MakeOxfordPhase(std::string Name, const float (&Lattice)[6],
                                        std::optional<std::int32_t> LaueGroup,
                                        std::int32_t SpaceGroup, const TLaueGroupSource& Laue);

}  // namespace tavrix::detail
