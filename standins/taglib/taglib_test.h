// Test hooks of the tag library stand-in, exported by name only when the library is
// built with VIV_FAULT_HOOKS. Plain C calling convention on every build.
#pragma once

#include <stdint.h>

#include "cmp_format.h"

extern "C" {
// The nth call from now (1: the next one) of the operation with that ordinal fails:
// TagCreate and TagListFind return 0, the others return code and change nothing (a
// failing TagListAdd still disposes of its tag, TagGetFlags stores 0). nth 0 disarms.
void TagTestFailCall(uint32_t ordinal, uint32_t nth, int32_t code);
// Disarms every failure, zeroes the call counts and forgets the last format record.
void TagTestReset(void);
// Calls of the operation with that ordinal since the last reset, failed ones included.
uint32_t TagTestCallCount(uint32_t ordinal);
// Lists and tags alive now; a tag counts whether it is in a list or not.
void TagTestLiveCounts(uint32_t* lists, uint32_t* tags);
// Copy of the record the last TagLibFormatName callback filled: 0, or -1 when none.
int32_t TagTestLastFormatInfo(CmpFormatInfoRecord* out);
// The leading arguments of the last format enumeration call, in four words: first,
// second, third (0 for the count) and the constant before the descriptor.
void TagTestLastFormatArgs(uint32_t* args);
// Number, field type and flags of a live tag (any pointer may be null): 0, or a code.
int32_t TagTestDescribe(uint32_t tag, uint32_t* number, uint32_t* type, uint32_t* flags);
// Copies up to capacity of the list's tags, in the order they were added; returns how
// many the list holds (0 for a handle that is no list).
uint32_t TagTestListTags(uint32_t list, uint32_t* tags, uint32_t capacity);
}

// Ordinals of the twelve operations, as the .def gives them.
enum : uint32_t {
  TAG_ORD_CREATE = 2,
  TAG_ORD_GET_FLAGS = 10,
  TAG_ORD_GET_DATA = 12,
  TAG_ORD_GET_VALUE = 13,
  TAG_ORD_SET_DATA = 16,
  TAG_ORD_SET_VALUE = 17,
  TAG_ORD_LIST_CREATE = 18,
  TAG_ORD_LIST_FREE = 19,
  TAG_ORD_LIST_FIND = 20,
  TAG_ORD_LIST_ADD = 21,
  TAG_ORD_FORMAT_COUNT = 78,
  TAG_ORD_FORMAT_NAME = 79,
};
