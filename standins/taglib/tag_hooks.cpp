// Test hooks of the tag library: call counts per ordinal and "fail the nth call".
// Compiled only into builds made with VIV_FAULT_HOOKS.
#if VIV_FAULT_HOOKS

#include "tag_internal.h"
#include "viv_api.h"

namespace {

// Lets tests make a chosen library operation fail and look at the library's state. Operations call
// TagHookFails with TagLibLock already held; it counts the call in its ordinal's row and uses up
// any failure armed there. The exported functions take the lock themselves before touching rows or
// the slot table.
enum : uint32_t { ORDINAL_LIMIT = 80 };  // ordinals of the twelve operations lie below

struct HookRow {
  uint32_t calls;
  uint32_t failIn;  // calls to go until the failing one; 0 disarmed
  int32_t code;
};

HookRow Hooks[ORDINAL_LIMIT];

}  // namespace

bool TagHookFails(uint32_t ordinal, int32_t* code) {
  if (ordinal >= ORDINAL_LIMIT) return false;
  HookRow* row = &Hooks[ordinal];
  ++row->calls;
  // Armed with 3, failIn goes to 2, 1, then 0, and the third call fails; the row is then disarmed,
  // so later calls pass. *code is written only on failure.
  if (row->failIn == 0 || --row->failIn != 0) return false;
  *code = row->code;
  return true;
}

VIV_EXTERN_C VIV_EXPORT void TagTestFailCall(uint32_t ordinal, uint32_t nth, int32_t code) {
  LockHeld held(TagLibLock);
  if (ordinal >= ORDINAL_LIMIT) return;
  // Replaces a countdown still running; the call count is kept.
  Hooks[ordinal].failIn = nth;
  Hooks[ordinal].code = code;
}

VIV_EXTERN_C VIV_EXPORT void TagTestReset(void) {
  LockHeld held(TagLibLock);
  for (HookRow& row : Hooks) row = HookRow{0, 0, 0};
  TagFormatForget();
}

VIV_EXTERN_C VIV_EXPORT uint32_t TagTestCallCount(uint32_t ordinal) {
  LockHeld held(TagLibLock);
  return ordinal < ORDINAL_LIMIT ? Hooks[ordinal].calls : 0;
}

VIV_EXTERN_C VIV_EXPORT void TagTestLiveCounts(uint32_t* lists, uint32_t* tags) {
  LockHeld held(TagLibLock);
  TagTableLiveCounts(lists, tags);
}

VIV_EXTERN_C VIV_EXPORT int32_t TagTestDescribe(uint32_t tag, uint32_t* number, uint32_t* type,
                                                uint32_t* flags) {
  LockHeld held(TagLibLock);
  const TagRec* record = TagTableTag(tag);
  if (record == nullptr) return TAG_ERR_BAD_HANDLE;
  if (number != nullptr) *number = record->number;
  if (type != nullptr) *type = record->type;
  if (flags != nullptr) *flags = record->flags;
  return 0;
}

VIV_EXTERN_C VIV_EXPORT uint32_t TagTestListTags(uint32_t list, uint32_t* tags, uint32_t capacity) {
  LockHeld held(TagLibLock);
  const ListRec* record = TagTableList(list);
  if (record == nullptr) return 0;
  for (uint32_t i = 0; i < record->count && i < capacity; ++i) tags[i] = record->tags[i];
  // The full count, even above capacity, so a result larger than capacity tells the caller the
  // copy was cut.
  return record->count;
}

#endif
