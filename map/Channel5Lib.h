// Channel 5 project access: our own reader and writer of the .cpr/.crc pair
// behind the operations of the Channel 5 project library, and the crystal
// file reader InitCrySet.
//
// A project is a .cpr text file (INI sections, keys without regard to case,
// sections in any order) and a .crc binary file of the same base name holding
// xCells * yCells packed little-endian records: the phase byte, then one value
// per [Fields] entry (docs/formats/channel5-projects.md; crystal files in
// docs/formats/crystal-files.md). The implementation is split by job over
// map/Channel5*.cpp; the headers other than this one are the layer's own.
// Open projects live in a handle table; handles are small positive integers,
// valid until PrjClose (or until the last TProjectHandle share lets go,
// map/ProjectHandle.h). The .crc is mapped read-only; MeasSet* writes go to a
// private copy of the touched pages and reach a file only through PrjSave.
//
// Every failure raises Error or FileError naming the file, the key or record
// and what was wrong. Threads: the table is safe to use from several threads
// at once, and two threads may work on two projects at the same time; one
// project must be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orientation/CrySet.h"

namespace tavrix {

// The project header HeadGet fills: 2144 bytes, the column step (micrometres)
// as the 8-byte float at offset 1816 and the row step at 1824; every other
// byte is 0.
struct TPrjHeader {
  std::uint8_t Reserved0[1816];
  double XStep;
  double YStep;
  std::uint8_t Reserved1[2144 - 1832];
};
static_assert(sizeof(TPrjHeader) == 2144);
static_assert(offsetof(TPrjHeader, XStep) == 1816);
static_assert(offsetof(TPrjHeader, YStep) == 1824);

// PrjGetProjectMode of a regular-grid map with its data file. Any other job
// (point lists: [General] JobMode other than RegularGrid) opens with
// kProjectModeOther and holds no pixels.
inline constexpr std::int32_t kProjectModeRegularGrid = 2;
inline constexpr std::int32_t kProjectModeOther = 1;

// ---- Registration. Recorded only; nothing depends on it.
using TAppCallback = void (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t);
void AppCallback(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t);
void AppRegister(const std::string& IniName, TAppCallback Callback, std::int32_t Flags);
void AppUnregister();
// AppRegister("CHANNEL5.INI", AppCallback, 0) when Register, else AppUnregister.
void RegisterApp(bool Register);

// ---- Projects.
// Opens the project FileName (.cpr; the .crc is found by the same base name,
// its extension in any case). A regular-grid job ([General] JobMode
// RegularGrid, or no JobMode at all) needs [Job] xCells, yCells, GridDistX,
// [Fields], [Phases] with its [PhaseN] sections and a .crc of exactly
// xCells * yCells records. Flags is not read. Returns the new handle.
std::int32_t PrjOpen(const std::string& FileName, std::int32_t Flags);
// The position of the project in the handle table (PrjID - 1).
std::int32_t PrjGetIndexFromPrjID(std::int32_t PrjID);
// Checks the handle; there are no other clients to notify.
void UpdateAllClients(std::int32_t PrjID, std::int32_t What, std::int32_t How, std::int32_t Number);
std::int32_t PrjGetProjectMode(std::int32_t PrjID);
// Frees the handle and unmaps the data; the number may be handed out again.
void PrjClose(std::int32_t PrjID);
void HeadGet(TPrjHeader& Header, std::int32_t PrjID);
std::int32_t PrjGetXCells(std::int32_t PrjID);
std::int32_t PrjGetYCells(std::int32_t PrjID);
// The path of the project's .crc file.
std::string PrjGetDataFilename(std::int32_t PrjID);

// ---- Phases, numbered from 1.
std::int32_t PhaseGetCount(std::int32_t PrjID);
// Fills Cry (zeroed first) from [PhaseN]: StructureName (first 21 bytes),
// Reference (first 81), the lattice, LaueGroup and SpaceGroup. A phase without
// a LaueGroup takes it from its SpaceGroup; with neither it reports 12.
void PhaseGetCrySet(TCrySet& Cry, std::int32_t PrjID, std::int32_t Phase);
// Appends a phase. Texts in code page 1252; lattice in Angstrom and degrees.
void PhaseAdd(std::int32_t PrjID, const std::string& StructureName, const std::string& Reference,
              float a, float b, float c, float alpha, float beta, float gamma,
              std::int32_t LaueGroup, std::int32_t SpaceGroup, const std::string& ID1,
              const std::string& ID2);

// ---- Measurements. Index is the pixel index x + y * xCells. A value whose
// field the project does not store reads as 0, and writing it does nothing.
// MeasGetPhaseID raises FileError naming the .crc and the record when the
// stored phase number exceeds PhaseGetCount, MeasGetEuler* when the stored
// angle is NaN or infinite.
std::int32_t MeasGetPhaseID(std::int32_t PrjID, std::int32_t Index);
double MeasGetEuler1(std::int32_t PrjID, std::int32_t Index);  // phi1, radians
double MeasGetEuler2(std::int32_t PrjID, std::int32_t Index);  // Phi, radians
double MeasGetEuler3(std::int32_t PrjID, std::int32_t Index);  // phi2, radians
std::int32_t MeasGetBandContrast(std::int32_t PrjID, std::int32_t Index);
std::int32_t MeasGetBandSlope(std::int32_t PrjID, std::int32_t Index);
// Phase must be 0..PhaseGetCount; Euler values are stored as 4-byte floats and
// must be finite in that range.
void MeasSetPhaseID(std::int32_t PrjID, std::int32_t Index, std::int32_t Phase);
void MeasSetEuler1(std::int32_t PrjID, std::int32_t Index, double Value);
void MeasSetEuler2(std::int32_t PrjID, std::int32_t Index, double Value);
void MeasSetEuler3(std::int32_t PrjID, std::int32_t Index, double Value);
void MeasSetBandContrast(std::int32_t PrjID, std::int32_t Index, std::uint8_t Value);
void MeasSetBandSlope(std::int32_t PrjID, std::int32_t Index, std::uint8_t Value);

// ---- Saving.
// The .cpr path the next PrjSave writes (the .crc goes beside it).
void PrjSetFilename(std::int32_t PrjID, const std::string& FileName);
// Writes the .cpr and .crc pair in the standard layout: CR LF, '.' decimals,
// the 25-byte record (phase, Euler 1-3, MAD, BC, BS, bands, error, 4 zero
// bytes), the source's sections and keys kept with the counts brought up to
// date. Both files go to temporary files first and are renamed over the
// targets only when both are complete, so a failure leaves existing files
// byte-identical.
void PrjSave(std::int32_t PrjID);

// The Laue group of a space group (International number); 12 (unknown) for
// anything outside 1..230.
std::int32_t LaueGroupOfSpaceGroup(std::int32_t SpaceGroup);

// ---- Crystal files.
// Fills Cry (zeroed first) from the key=value text form of a .cry file
// (docs/formats/crystal-files.md). Returns false when the file cannot be read or is
// not in that form, with the reason in *Why when given.
bool InitCrySet(TCrySet& Cry, const std::string& FileName, std::string* Why = nullptr);

}  // namespace tavrix
