/*
 * Holds the open projects in chunked slots of atomic pointers, with handle n in slot n-1, and
 * changes the table only under gTableMutex. Each project gets a serial number unique in the
 * process, so a TProjectHandle can tell whether its number still names the project it counted
 * itself into, even after that number was freed and handed out again. Removed projects come back
 * as unique_ptr and are destroyed after the lock is released.
 */
#include "map/Channel5Table.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "map/ProjectHandle.h"
#include "platform/Errors.h"

namespace tavrix::channel5 {

namespace {

std::mutex gTableMutex;
std::size_t gSlotsUsed = 0;  // every slot from here on is empty (under the mutex)
std::uint64_t gNextSerial = 1;

// Under the mutex: empties the slot of PrjID and hands its project back.
std::unique_ptr<TProject> RemoveProject(std::int32_t PrjID) {
  std::atomic<TProject*>* slot = SlotOf(PrjID);
  std::unique_ptr<TProject> gone(slot->exchange(nullptr, std::memory_order_acq_rel));
  while (gSlotsUsed > 0 && !FindProject(static_cast<std::int32_t>(gSlotsUsed))) --gSlotsUsed;
  return gone;
}

}  // namespace

// The lowest free handle for p.
std::int32_t InsertProject(std::unique_ptr<TProject> p) {
  const std::lock_guard<std::mutex> lock(gTableMutex);
  std::size_t slot = 0;
  while (slot < gSlotsUsed && FindProject(static_cast<std::int32_t>(slot + 1))) ++slot;
  if (slot == kMaxSlots) throw Error("too many open Channel 5 projects");
  std::atomic<TChunk*>& chunk = gChunks[slot >> kChunkBits];
  if (!chunk.load(std::memory_order_relaxed)) chunk.store(new TChunk, std::memory_order_release);
  p->Serial = gNextSerial++;
  chunk.load(std::memory_order_relaxed)
      ->Slots[slot & (kChunkSize - 1)]
      .store(p.release(), std::memory_order_release);
  gSlotsUsed = std::max(gSlotsUsed, slot + 1);
  return static_cast<std::int32_t>(slot + 1);
}

[[noreturn]] void NoSuchProject(std::int32_t PrjID) {
  throw Error("no open Channel 5 project has the handle " + std::to_string(PrjID));
}

void CloseProject(std::int32_t PrjID) {
  std::unique_ptr<TProject> gone;
  {
    const std::lock_guard<std::mutex> lock(gTableMutex);
    Project(PrjID);
    gone = RemoveProject(PrjID);
  }
  // The data is unmapped here, outside the lock.
}

}  // namespace tavrix::channel5

namespace tavrix {

using channel5::FindProject;
using channel5::gTableMutex;
using channel5::RemoveProject;
using channel5::TProject;

TProjectHandle::TProjectHandle(std::int32_t PrjID) : fID(PrjID) {
  const std::lock_guard<std::mutex> lock(gTableMutex);
  if (TProject* p = FindProject(PrjID)) {
    ++p->Owners;
    fSerial = p->Serial;
  }
}

TProjectHandle& TProjectHandle::operator=(std::int32_t PrjID) {
  *this = TProjectHandle(PrjID);
  return *this;
}

TProjectHandle& TProjectHandle::operator=(TProjectHandle&& Other) noexcept {
  if (this != &Other) {
    Reset();
    fID = Other.fID;
    fSerial = Other.fSerial;
    Other.fID = 0;
    Other.fSerial = 0;
  }
  return *this;
}

TProjectHandle TProjectHandle::Share() const {
  TProjectHandle h;
  h.fID = fID;
  if (fSerial == 0) return h;
  const std::lock_guard<std::mutex> lock(gTableMutex);
  TProject* p = FindProject(fID);
  // If the number was reused by another project since fSerial was taken, the copy gets no share.
  if (p && p->Serial == fSerial) {
    ++p->Owners;
    h.fSerial = fSerial;
  }
  return h;
}

void TProjectHandle::Reset() noexcept {
  std::unique_ptr<TProject> gone;
  if (fSerial != 0) {
    const std::lock_guard<std::mutex> lock(gTableMutex);
    TProject* p = FindProject(fID);
    // Closed from elsewhere (and maybe the number handed out again): not ours.
    if (p && p->Serial == fSerial && --p->Owners == 0) gone = RemoveProject(fID);
  }
  fID = 0;
  fSerial = 0;
}

}  // namespace tavrix
