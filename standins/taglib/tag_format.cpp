// Format enumeration: answers from the descriptor a driver hands in and calls the
// driver's information callback with an entry record of the library's own.
#include <string.h>

#include "cmp_format.h"
#include "tag_internal.h"
#include "taglib.h"

namespace {

// The entry record handed to the callback: eight 32-bit words, all 0 except the
// compression number at CMP_ENTRY_COMPRESSION_OFFSET.
enum : uint32_t { ENTRY_WORDS = 8 };
static_assert(CMP_ENTRY_COMPRESSION_OFFSET + 4 <= ENTRY_WORDS * 4, "entry record size");

CmpFormatInfoRecord LastInfo;
bool LastInfoValid = false;
// The leading arguments of the last enumeration call: first, second, third (0 for
// the count) and the constant that stands before the descriptor.
uint32_t LastArgs[4];

}  // namespace

VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagLibFormatCount(uint32_t first, uint32_t second,
                                                          uint16_t* count, uint32_t one,
                                                          const void* descriptor) {
  LockHeld held(TagLibLock);
  int32_t code;
  const uint32_t args[4] = {first, second, 0, one};
  memcpy(LastArgs, args, sizeof LastArgs);
  if (TagHookFails(TAG_ORD_FORMAT_COUNT, &code)) return code;
  if (descriptor == nullptr) return TAG_ERR_INVALID_ARG;
  if (count != nullptr) *count = 1;
  return 0;
}

// No size comes with name: it receives at most TAG_FORMAT_NAME_MAX bytes, the display
// name cut there if longer, always zero-terminated.
VIV_EXTERN_C VIV_EXPORT int32_t VIV_API TagLibFormatName(uint32_t first, uint32_t second,
                                                         uint32_t third, char* name,
                                                         uint32_t* value, uint32_t one,
                                                         const void* descriptor,
                                                         TagFormatInfoFn info) {
  int32_t code;
  {
    LockHeld held(TagLibLock);
    const uint32_t args[4] = {first, second, third, one};
    memcpy(LastArgs, args, sizeof LastArgs);
    if (TagHookFails(TAG_ORD_FORMAT_NAME, &code)) return code;
  }
  if (descriptor == nullptr || info == nullptr) return TAG_ERR_INVALID_ARG;
  const CmpFormatDescriptor* format = static_cast<const CmpFormatDescriptor*>(descriptor);
  if (name != nullptr) {
    size_t length = 0;
    if (format->name != nullptr) {
      length = strnlen(format->name, TAG_FORMAT_NAME_MAX - 1);
      memcpy(name, format->name, length);
    }
    name[length] = 0;
  }
  if (value != nullptr) *value = format->format;
  uint32_t entry[ENTRY_WORDS] = {};
  memcpy(reinterpret_cast<uint8_t*>(entry) + CMP_ENTRY_COMPRESSION_OFFSET, &format->compression,
         sizeof format->compression);
  CmpFormatInfoRecord record;
  memset(&record, 0, sizeof record);
  // The driver's callback runs without the lock held, free to call the library.
  int32_t result = info(entry, 0, &record);
  LockHeld held(TagLibLock);
  LastInfo = record;
  LastInfoValid = true;
  return result;
}

#if VIV_FAULT_HOOKS
void TagFormatForget(void) {
  LastInfoValid = false;
  memset(LastArgs, 0, sizeof LastArgs);
}

VIV_EXTERN_C VIV_EXPORT void TagTestLastFormatArgs(uint32_t* args) {
  if (args != nullptr) memcpy(args, LastArgs, sizeof LastArgs);
}

VIV_EXTERN_C VIV_EXPORT int32_t TagTestLastFormatInfo(CmpFormatInfoRecord* out) {
  LockHeld held(TagLibLock);
  if (!LastInfoValid || out == nullptr) return -1;
  *out = LastInfo;
  return 0;
}
#endif
