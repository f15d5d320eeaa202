// The slot table behind every list and tag handle: grows by doubling up to
// TAG_MAX_OBJECTS slots, keeps freed slots on a free chain, and tells stale handles
// apart from live ones by a per-slot generation kept in the handle's top 12 bits.
#include <stdlib.h>
#include <string.h>

#include "tag_internal.h"

namespace {

struct Slot {
  uint8_t kind;
  uint16_t generation;  // 1 to 4095
  uint32_t nextFree;    // index + 1 of the next free slot, 0 at the chain's end
  union {
    TagRec tag;
    ListRec list;
  };
};

enum : uint32_t { INDEX_BITS = 20, INDEX_MASK = (1u << INDEX_BITS) - 1, GENERATION_MAX = 4095 };

Slot* Slots = nullptr;
uint32_t SlotCapacity = 0;
uint32_t SlotsUsed = 0;  // slots ever handed out; those above were never used
uint32_t FreeHead = 0;
uint32_t LiveLists = 0;
uint32_t LiveTags = 0;

Slot* NewSlot(uint8_t kind, uint32_t* handle) {
  uint32_t index;
  if (FreeHead != 0) {
    index = FreeHead - 1;
    FreeHead = Slots[index].nextFree;
  } else {
    if (SlotsUsed == SlotCapacity) {
      if (SlotCapacity >= TAG_MAX_OBJECTS) return nullptr;
      uint32_t grown = SlotCapacity == 0 ? 64 : SlotCapacity * 2;
      if (grown > TAG_MAX_OBJECTS) grown = TAG_MAX_OBJECTS;
      Slot* slots = static_cast<Slot*>(realloc(Slots, sizeof(Slot) * grown));
      if (slots == nullptr) return nullptr;
      Slots = slots;
      SlotCapacity = grown;
    }
    index = SlotsUsed++;
    Slots[index].generation = 1;
  }
  Slot* slot = &Slots[index];
  uint16_t generation = slot->generation;
  memset(slot, 0, sizeof(Slot));
  slot->kind = kind;
  slot->generation = generation;
  *handle = (static_cast<uint32_t>(generation) << INDEX_BITS) | (index + 1);
  if (kind == TAG_SLOT_TAG)
    ++LiveTags;
  else
    ++LiveLists;
  return slot;
}

Slot* FindSlot(uint32_t handle, uint8_t kind) {
  uint32_t index = handle & INDEX_MASK;
  if (index == 0 || index > SlotsUsed) return nullptr;
  Slot* slot = &Slots[index - 1];
  if (slot->kind != kind || slot->generation != (handle >> INDEX_BITS)) return nullptr;
  return slot;
}

// Everything goes with the library, so that unloading it leaks nothing; handles
// given out before name nothing afterwards.
__attribute__((destructor)) void FreeAllObjects() {
  for (uint32_t i = 0; i < SlotsUsed; ++i) {
    if (Slots[i].kind == TAG_SLOT_TAG) free(Slots[i].tag.data);
    if (Slots[i].kind == TAG_SLOT_LIST) free(Slots[i].list.tags);
  }
  free(Slots);
  Slots = nullptr;
  SlotCapacity = SlotsUsed = FreeHead = 0;
  LiveLists = LiveTags = 0;
}

}  // namespace

Lock TagLibLock;

TagRec* TagTableNewTag(uint32_t* handle) {
  Slot* slot = NewSlot(TAG_SLOT_TAG, handle);
  return slot != nullptr ? &slot->tag : nullptr;
}

ListRec* TagTableNewList(uint32_t* handle) {
  Slot* slot = NewSlot(TAG_SLOT_LIST, handle);
  return slot != nullptr ? &slot->list : nullptr;
}

TagRec* TagTableTag(uint32_t handle) {
  Slot* slot = FindSlot(handle, TAG_SLOT_TAG);
  return slot != nullptr ? &slot->tag : nullptr;
}

ListRec* TagTableList(uint32_t handle) {
  Slot* slot = FindSlot(handle, TAG_SLOT_LIST);
  return slot != nullptr ? &slot->list : nullptr;
}

void TagTableRelease(uint32_t handle) {
  Slot* slot = FindSlot(handle, TAG_SLOT_TAG);
  if (slot == nullptr) slot = FindSlot(handle, TAG_SLOT_LIST);
  if (slot == nullptr) return;
  if (slot->kind == TAG_SLOT_TAG)
    --LiveTags;
  else
    --LiveLists;
  slot->kind = TAG_SLOT_FREE;
  slot->generation = slot->generation == GENERATION_MAX ? 1 : slot->generation + 1;
  slot->nextFree = FreeHead;
  FreeHead = handle & INDEX_MASK;
}

void TagTableLiveCounts(uint32_t* lists, uint32_t* tags) {
  if (lists != nullptr) *lists = LiveLists;
  if (tags != nullptr) *tags = LiveTags;
}
