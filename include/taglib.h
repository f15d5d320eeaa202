// The host's tag library (VADEVUZA): the functions the driver imports, which the
// host's library provides. A host uses the same functions on the tag lists that
// VivEreDocTags gives: TagListFind for a tag by number, TagSetData for the FileName
// text, TagSetValue and TagGetValue for numbers such as OpenMode, ImageWidth and
// ImageLength. On Win32 the driver imports them by ordinal (the numbers below);
// elsewhere by name. TagList and Tag are opaque 32-bit handles; 0 is no handle.
#pragma once

#include "viv_api.h"

typedef uint32_t TagList;
typedef uint32_t Tag;

// Format information callback handed to TagLibFormatName (the driver's CmpFormatInfo).
typedef int32_t(VIV_API* TagFormatInfoFn)(const void* entry, uint32_t param, void* info);

VIV_BEGIN_C
  // 18: a new empty list at *list; 0, else an error code.
  int32_t VIV_API TagListCreate(TagList* list);
  // 19: frees the list and every tag added to it.
  int32_t VIV_API TagListFree(TagList list);
  // 2: a new tag not yet in any list, or 0.
  Tag VIV_API TagCreate(uint32_t number, uint32_t type, uint32_t flags);
  // 21: 0 when the list now owns the tag; an error code otherwise. Fails for tag 0.
  int32_t VIV_API TagListAdd(TagList list, Tag tag);
  // 20: the tag of that number added last, or 0.
  Tag VIV_API TagListFind(TagList list, uint32_t number);
  // 17: stores the tag's 32-bit value; nothing for tag 0.
  int32_t VIV_API TagSetValue(Tag tag, uint32_t value);
  // 13: 0 when it stored the value at *value; nonzero, storing nothing, for tag 0.
  int32_t VIV_API TagGetValue(Tag tag, uint32_t* value);
  // 12: copies at most count items from item first on; ASCII comes with its zero.
  int32_t VIV_API TagGetData(Tag tag, uint32_t first, uint32_t type, uint32_t count, void* buffer);
  // 16: with (0, 2, 0, text) the whole zero-terminated text becomes the tag's data.
  int32_t VIV_API TagSetData(Tag tag, uint32_t first, uint32_t type, uint32_t count, const void* data);
  // 10: always stores the tag's flags at *flags.
  int32_t VIV_API TagGetFlags(Tag tag, uint32_t* flags);
  // 78, 79: format enumeration over the descriptor a driver hands in.
  int32_t VIV_API TagLibFormatCount(uint32_t first, uint32_t second, uint16_t* count,
                                    uint32_t one, const void* descriptor);
  int32_t VIV_API TagLibFormatName(uint32_t first, uint32_t second, uint32_t third, char* name,
                                   uint32_t* value, uint32_t one, const void* descriptor,
                                   TagFormatInfoFn info);
VIV_END_C
