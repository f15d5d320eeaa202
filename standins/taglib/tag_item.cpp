// Single tags: creation, flags, the 32-bit value and the data items.
#include <stdlib.h>
#include <string.h>

#include "tag_internal.h"
#include "taglib.h"

enum : uint32_t { TYPE_ASCII = 2, TYPE_SHORT = 3, TYPE_LONG = 4 };

// Bytes per item of a field type the library supports, or 0.
static uint32_t TagItemSize(uint32_t type) {
  switch (type) {
    case TYPE_ASCII: return 1;
    case TYPE_SHORT: return 2;
    case TYPE_LONG: return 4;
    default: return 0;
  }
}

void TagDispose(uint32_t handle) {
  TagRec* item = TagTableTag(handle);
  if (item == nullptr) return;
  free(item->data);
  TagTableRelease(handle);
}

VIV_EXTERN_C VIV_EXPORT Tag VIV_API TagCreate(uint32_t number, uint32_t type, uint32_t flags) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_CREATE, &code)) return 0;
  if (TagItemSize(type) == 0) return 0;
  uint32_t handle;
  TagRec* item = TagTableNewTag(&handle);
  if (item == nullptr) return 0;
  item->number = number;
  item->type = type;
  item->flags = flags;
  return handle;
}

// Stores the flags (0 on every failure) so that the caller never reads an unset word.
VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagGetFlags(Tag tag, uint32_t* flags) {
  LockHeld held(TagLibLock);
  int32_t code;
  bool hookFails = TagHookFails(TAG_ORD_GET_FLAGS, &code);
  if (flags == nullptr) return hookFails ? code : TAG_ERR_INVALID_ARG;
  *flags = 0;
  if (hookFails) return code;
  TagRec* item = TagTableTag(tag);
  if (item == nullptr) return TAG_ERR_BAD_HANDLE;
  *flags = item->flags;
  return 0;
}

VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagSetValue(Tag tag, uint32_t value) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_SET_VALUE, &code)) return code;
  TagRec* item = TagTableTag(tag);
  if (item == nullptr) return TAG_ERR_BAD_HANDLE;
  item->value = value;
  return 0;
}

// A tag whose value was never set has the value 0.
VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagGetValue(Tag tag, uint32_t* value) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_GET_VALUE, &code)) return code;
  TagRec* item = TagTableTag(tag);
  if (item == nullptr) return TAG_ERR_BAD_HANDLE;
  if (value == nullptr) return TAG_ERR_INVALID_ARG;
  *value = item->value;
  return 0;
}

// (first 0, ASCII, count 0, text) makes the whole zero-terminated text, zero included,
// the tag's data. Otherwise count items are copied: from item 0 they replace the data,
// from a later item they overwrite it in place, extending it (gap zero-filled).
VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagSetData(Tag tag, uint32_t first, uint32_t type,
                                                   uint32_t count, const void* data) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_SET_DATA, &code)) return code;
  TagRec* item = TagTableTag(tag);
  if (item == nullptr) return TAG_ERR_BAD_HANDLE;
  if (type != item->type) return TAG_ERR_INVALID_ARG;
  uint32_t size = TagItemSize(type);
  if (type == TYPE_ASCII && first == 0 && count == 0) {
    if (data == nullptr) return TAG_ERR_INVALID_ARG;
    size_t length = strnlen(static_cast<const char*>(data), TAG_DATA_MAX_BYTES);
    if (length == TAG_DATA_MAX_BYTES) return TAG_ERR_TOO_LARGE;
    count = static_cast<uint32_t>(length) + 1;
  }
  if (count == 0) return 0;
  if (data == nullptr) return TAG_ERR_INVALID_ARG;
  uint64_t offset = static_cast<uint64_t>(first) * size;
  uint64_t end = offset + static_cast<uint64_t>(count) * size;
  if (end > TAG_DATA_MAX_BYTES) return TAG_ERR_TOO_LARGE;
  if (first == 0) {
    uint8_t* bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(end)));
    if (bytes == nullptr) return TAG_ERR_NO_MEMORY;
    memcpy(bytes, data, static_cast<size_t>(end));
    free(item->data);
    item->data = bytes;
    item->dataBytes = static_cast<uint32_t>(end);
    return 0;
  }
  uint32_t newBytes = end > item->dataBytes ? static_cast<uint32_t>(end) : item->dataBytes;
  if (newBytes > item->dataBytes) {
    uint8_t* bytes = static_cast<uint8_t*>(realloc(item->data, newBytes));
    if (bytes == nullptr) return TAG_ERR_NO_MEMORY;
    memset(bytes + item->dataBytes, 0, newBytes - item->dataBytes);
    item->data = bytes;
    item->dataBytes = newBytes;
  }
  memcpy(item->data + offset, data, static_cast<size_t>(end - offset));
  return 0;
}

// Copies at most count items from item first on. A tag without data has one item:
// its value for SHORT and LONG, the empty text for ASCII. ASCII gets its closing zero
// when there is room for it within count; a longer text arrives cut to exactly count
// bytes with no zero, which the caller can detect.
VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagGetData(Tag tag, uint32_t first, uint32_t type,
                                                   uint32_t count, void* buffer) {
  LockHeld held(TagLibLock);
  int32_t code;
  if (TagHookFails(TAG_ORD_GET_DATA, &code)) return code;
  TagRec* item = TagTableTag(tag);
  if (item == nullptr) return TAG_ERR_BAD_HANDLE;
  if (type != item->type) return TAG_ERR_INVALID_ARG;
  if (count == 0) return 0;
  if (buffer == nullptr) return TAG_ERR_INVALID_ARG;
  uint32_t size = TagItemSize(type);
  uint8_t single[4] = {0, 0, 0, 0};
  const uint8_t* source = item->data;
  uint32_t items = item->dataBytes / size;
  if (source == nullptr) {
    if (type == TYPE_SHORT) {
      uint16_t value = static_cast<uint16_t>(item->value);
      memcpy(single, &value, sizeof value);
    } else if (type == TYPE_LONG) {
      memcpy(single, &item->value, sizeof item->value);
    }
    source = single;
    items = 1;
  }
  if (first >= items) return TAG_ERR_NO_ITEM;
  uint32_t n = items - first < count ? items - first : count;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  memcpy(out, source + static_cast<size_t>(first) * size, static_cast<size_t>(n) * size);
  if (type == TYPE_ASCII && n < count && out[n - 1] != 0) out[n] = 0;
#if TAG_CUT_TEXT_ENDS_IN_COUNT
  // A variant that ends a cut text inside the count, as some libraries do: the last
  // byte of the copy becomes its zero.
  if (type == TYPE_ASCII && n == count && out[n - 1] != 0) out[n - 1] = 0;
#endif
  return 0;
}
