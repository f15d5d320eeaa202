// Internal records of the tag library: one table of slots holds every list and tag,
// and a 32-bit handle names a slot together with the slot's generation.
#pragma once

#include <stdint.h>

#include "lock_held.h"

#include "tag_errors.h"
#include "taglib_test.h"

struct TagRec {
  uint32_t number;
  uint32_t type;
  uint32_t flags;
  uint32_t value;
  uint8_t* data;       // null when the tag has no data
  uint32_t dataBytes;  // a whole number of items of the tag's type
  uint32_t list;       // handle of the owning list, 0 while in none
};

struct ListRec {
  uint32_t* tags;  // handles in the order they were added
  uint32_t count;
  uint32_t capacity;
};

// One lock over the whole library: lists and tags of documents on several threads
// share the slot table, which may move when it grows. Every exported operation holds
// it for as long as it uses a slot; the internal routines below expect it held.
extern Lock TagLibLock;

enum : uint8_t { TAG_SLOT_FREE = 0, TAG_SLOT_TAG = 1, TAG_SLOT_LIST = 2 };

// A new object in a free slot, zero-filled; its handle is stored at *handle.
// Null when the table cannot grow.
TagRec* TagTableNewTag(uint32_t* handle);
ListRec* TagTableNewList(uint32_t* handle);
// The live object a handle names, or null for 0, a stale handle or the other kind.
TagRec* TagTableTag(uint32_t handle);
ListRec* TagTableList(uint32_t handle);
// Releases the slot; the handle never names a live object again until the slot's
// generation comes round (4095 reuses of that one slot).
void TagTableRelease(uint32_t handle);
void TagTableLiveCounts(uint32_t* lists, uint32_t* tags);

// Frees a tag's data and its slot.
void TagDispose(uint32_t handle);

// Test hooks: counts the call and reports whether it is to fail, with the code.
#if VIV_FAULT_HOOKS
bool TagHookFails(uint32_t ordinal, int32_t* code);
void TagFormatForget(void);
#else
inline bool TagHookFails(uint32_t, int32_t*) { return false; }
#endif
