// The crystal description record of Channel 5 projects and crystal files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrix {

#pragma pack(push, 1)
// 8560 bytes, packed. Strings are NUL-terminated when shorter than their
// field, in code page 1252. Lattice lengths in Angstrom, angles in degrees.
struct TCrySet {
  char CryName[81];
  char StructureName[21];
  char Reference[81];
  std::uint8_t Reserved0;  // the floats start at 184
  float aCell, bCell, cCell;
  float alfa, beta, gamma;
  std::int32_t LaueGroup;
  std::int32_t SpaceGroup;
  std::uint8_t LibraryData[8560 - 216];
};
#pragma pack(pop)

static_assert(sizeof(TCrySet) == 8560);
static_assert(offsetof(TCrySet, CryName) == 0);
static_assert(offsetof(TCrySet, StructureName) == 81);
static_assert(offsetof(TCrySet, Reference) == 102);
static_assert(offsetof(TCrySet, aCell) == 184);
static_assert(offsetof(TCrySet, bCell) == 188);
static_assert(offsetof(TCrySet, cCell) == 192);
static_assert(offsetof(TCrySet, alfa) == 196);
static_assert(offsetof(TCrySet, beta) == 200);
static_assert(offsetof(TCrySet, gamma) == 204);
static_assert(offsetof(TCrySet, LaueGroup) == 208);
static_assert(offsetof(TCrySet, SpaceGroup) == 212);

}  // namespace tavrix
