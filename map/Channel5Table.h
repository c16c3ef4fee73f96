// The handle table of open Channel 5 projects. PrjID k lives in slot k - 1.
// The slots sit in chunks that never move once made, so a lookup (every
// measurement call makes one) is two loads and takes no lock; opening,
// closing and the owner counts (TProjectHandle, map/ProjectHandle.h) take the
// table's mutex. Two threads may thus work on two projects at the same time;
// one project belongs to one thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "map/Channel5Project.h"

namespace tavrix::channel5 {

inline constexpr std::size_t kChunkBits = 10;
inline constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
inline constexpr std::size_t kChunks = std::size_t{1} << 11;
inline constexpr std::size_t kMaxSlots = kChunks * kChunkSize;

struct TChunk {
  std::array<std::atomic<TProject*>, kChunkSize> Slots{};
};

// Chunks and the projects still open at exit are left to the process's end.
// Chunks are added only under the table's mutex (Channel5Table.cpp).
inline std::array<std::atomic<TChunk*>, kChunks> gChunks{};

// The slot of PrjID; nullptr when the number is out of range or its chunk
// was never made.
inline std::atomic<TProject*>* SlotOf(std::int32_t PrjID) {
  if (PrjID <= 0 || static_cast<std::size_t>(PrjID) > kMaxSlots) return nullptr;
  const std::size_t slot = static_cast<std::size_t>(PrjID) - 1;
  TChunk* chunk = gChunks[slot >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? &chunk->Slots[slot & (kChunkSize - 1)] : nullptr;
}

// The open project PrjID or nullptr. Takes no lock.
inline TProject* FindProject(std::int32_t PrjID) {
  std::atomic<TProject*>* slot = SlotOf(PrjID);
  return slot ? slot->load(std::memory_order_acquire) : nullptr;
}

// Raises Error: no open project has the handle PrjID.
[[noreturn]] void NoSuchProject(std::int32_t PrjID);

// The open project PrjID; raises Error when there is none.
inline TProject& Project(std::int32_t PrjID) {
  TProject* p = FindProject(PrjID);
  if (!p) NoSuchProject(PrjID);
  return *p;
}

// Adds p under the lowest free handle and returns it. Raises Error when the
// table is full.
std::int32_t InsertProject(std::unique_ptr<TProject> p);

// Frees the handle PrjID (raises Error when no project has it) and releases
// its project, unmapping the data outside the table's lock.
void CloseProject(std::int32_t PrjID);

}  // namespace tavrix::channel5
