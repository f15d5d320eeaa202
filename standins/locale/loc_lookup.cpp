// The four lookups the driver imports. A text is its own key; without a translation
// in the catalog, the built-in English text itself is the one to show.
#include <string.h>

#include "loc_internal.h"
#include "loclib.h"

namespace {

uint32_t TextBytes(const char* text) {
  return text != nullptr ? static_cast<uint32_t>(strlen(text)) + 1 : 0;
}

}  // namespace

// The reference is the stored translation; it stays valid until the catalog changes.
VIV_EXTERN_C VIV_EXPORT const void* VIV_API LocMessageFind(const char* text, uint32_t* size) {
  LockHeld held(LocLock);
  const LocEntry* entry = LocFindEntry(text);
  if (size != nullptr) *size = entry != nullptr ? entry->translationBytes : TextBytes(text);
  return entry != nullptr ? entry->translation : nullptr;
}

// Copies at most size bytes and always ends the copy with a zero within size; a
// reference that no longer resolves (the catalog changed) gives the empty text.
VIV_EXTERN_C VIV_EXPORT char* VIV_API LocMessageCopy(char* destination, const void* reference,
                                                     uint32_t size) {
  LockHeld held(LocLock);
  if (destination == nullptr || size == 0) return destination;
  const LocEntry* entry = LocEntryByReference(reference);
  if (entry == nullptr) {
    destination[0] = 0;
    return destination;
  }
  uint32_t n = entry->translationBytes < size ? entry->translationBytes : size;
  memcpy(destination, entry->translation, n);
  destination[n - 1] = 0;
  return destination;
}

// With a translation: copied into buffer, cut to size - 1 characters and terminated,
// and buffer returned (the stored translation itself when there is no buffer).
// Without one: text itself.
VIV_EXTERN_C VIV_EXPORT const char* VIV_API LocTextGet(char* buffer, const char* text,
                                                       uint32_t size) {
  LockHeld held(LocLock);
  const LocEntry* entry = LocFindEntry(text);
  if (entry == nullptr) return text != nullptr ? text : "";
  if (buffer == nullptr || size == 0) return entry->translation;
  uint32_t length = entry->translationBytes - 1;
  if (length > size - 1) length = size - 1;
  memcpy(buffer, entry->translation, length);
  buffer[length] = 0;
  return buffer;
}

VIV_EXTERN_C VIV_EXPORT uint32_t VIV_API LocTextLength(const char* text) {
  LockHeld held(LocLock);
  const LocEntry* entry = LocFindEntry(text);
  if (entry != nullptr) return entry->translationBytes - 1;
  return text != nullptr ? TextBytes(text) - 1 : 0;
}
