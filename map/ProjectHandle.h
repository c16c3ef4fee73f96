// A map's share of an open Channel 5 project.
#pragma once

#include <cstdint>

namespace tavrix {

// Owns a share of an open project of the Channel 5 layer (map/Channel5Lib.h):
// the project is closed when its last owner lets go, so a map closes the
// project it was read from when it ends. Move-only; Share makes another
// owner. Converts to the integer handle that the Channel 5 functions take.
//
// A handle knows the project it was given, not just its number: after
// PrjClose from elsewhere, and a new project under the freed number, letting
// go closes nothing.
class TProjectHandle {
 public:
  TProjectHandle() = default;
  // A share of the open project PrjID. A number that names no open project
  // (0 included) is kept as a bare number that owns nothing.
  TProjectHandle(std::int32_t PrjID);  // NOLINT: the handle stands in for the number
  TProjectHandle& operator=(std::int32_t PrjID);
  ~TProjectHandle() { Reset(); }

  TProjectHandle(TProjectHandle&& Other) noexcept : fID(Other.fID), fSerial(Other.fSerial) {
    Other.fID = 0;
    Other.fSerial = 0;
  }
  TProjectHandle& operator=(TProjectHandle&& Other) noexcept;
  TProjectHandle(const TProjectHandle&) = delete;
  TProjectHandle& operator=(const TProjectHandle&) = delete;

  // Another owner of the same project (a bare number when this owns none).
  TProjectHandle Share() const;

  // Lets go of the project (closing it when no other owner holds it) and
  // becomes 0. Never raises.
  void Reset() noexcept;

  std::int32_t get() const { return fID; }
  operator std::int32_t() const { return fID; }  // NOLINT

 private:
  std::int32_t fID = 0;
  std::uint64_t fSerial = 0;  // the project's serial; 0 when none is owned
};

}  // namespace tavrix
