// Tag lists: create, free (with every tag in them), add and find.
#include <stdlib.h>

#include "tag_internal.h"
#include "taglib.h"

VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagListCreate(TagList* list) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_LIST_CREATE, &code)) return code;
  if (list == nullptr) return TAG_ERR_INVALID_ARG;
  uint32_t handle;
  if (TagTableNewList(&handle) == nullptr) return TAG_ERR_NO_MEMORY;
  *list = handle;
  return 0;
}

VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagListFree(TagList list) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_LIST_FREE, &code)) return code;
  ListRec* rec = TagTableList(list);
  if (rec == nullptr) return TAG_ERR_BAD_HANDLE;
  for (uint32_t i = 0; i < rec->count; ++i) TagDispose(rec->tags[i]);
  free(rec->tags);
  TagTableRelease(list);
  return 0;
}

// The caller has no way to free a tag that could not be added (the contract gives
// tags no free of their own), so every failure here disposes of a valid tag that is
// in no list. A tag that already belongs to a list stays with that list.
VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagListAdd(TagList list, Tag tag) {
  LockHeld held(TagLibLock);
  int32_t code;
  bool hookFails = TagHookFails(TAG_ORD_LIST_ADD, &code);
  TagRec* item = TagTableTag(tag);
  if (item == nullptr) return hookFails ? code : TAG_ERR_BAD_HANDLE;
  if (item->list != 0) return hookFails ? code : TAG_ERR_IN_LIST;
  ListRec* rec = TagTableList(list);
  if (hookFails || rec == nullptr) {
    TagDispose(tag);
    return hookFails ? code : TAG_ERR_BAD_HANDLE;
  }
  if (rec->count == rec->capacity) {
    uint32_t grown = rec->capacity == 0 ? 16 : rec->capacity * 2;
    if (grown > TAG_MAX_OBJECTS) grown = TAG_MAX_OBJECTS;
    uint32_t* tags = grown > rec->count
                         ? static_cast<uint32_t*>(realloc(rec->tags, sizeof(uint32_t) * grown))
                         : nullptr;
    if (tags == nullptr) {
      TagDispose(tag);
      return TAG_ERR_NO_MEMORY;
    }
    rec->tags = tags;
    rec->capacity = grown;
  }
  rec->tags[rec->count++] = tag;
  item->list = list;
  return 0;
}

// The tag of that number added last: a list may hold several tags of one number,
// and the one added last is the one its user works with.
VIV_EXTERN_C VIV_EXPORT Tag VIV_API TagListFind(TagList list, uint32_t number) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_LIST_FIND, &code)) return 0;
  ListRec* rec = TagTableList(list);
  if (rec == nullptr) return 0;
  for (uint32_t i = rec->count; i > 0; --i) {
    TagRec* item = TagTableTag(rec->tags[i - 1]);
    if (item != nullptr && item->number == number) return rec->tags[i - 1];
  }
  return 0;
}
