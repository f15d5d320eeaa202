// The catalog of translations: one block holds the entry table and every text.
#include <stdlib.h>
#include <string.h>

#include "loc_catalog.h"
#include "loc_internal.h"
#include "viv_api.h"

namespace {

// Entries and EntryCount change together: null with 0, or one block with its count. The two
// lookups below take no lock themselves, so their caller must hold LocLock until it has finished
// with the entry.
LocEntry* Entries = nullptr;  // also the start of the one block
uint32_t EntryCount = 0;

void ClearCatalog() {
  free(Entries);
  Entries = nullptr;
  EntryCount = 0;
}

}  // namespace

Lock LocLock;

VIV_EXTERN_C VIV_EXPORT void LocClearCatalog(void) {
  LockHeld held(LocLock);
  ClearCatalog();
}

// The catalog goes with the library, so that unloading it leaks nothing.
__attribute__((destructor)) static void FreeCatalogOnUnload() { ClearCatalog(); }

VIV_EXTERN_C VIV_EXPORT void LocSetCatalog(const char* const* pairs, uint32_t pairCount) {
  LockHeld held(LocLock);
  // The old catalog goes before any check, so each early return below leaves none. The pairs must
  // therefore not point into it.
  ClearCatalog();
  if (pairCount == 0) return;
  if (pairs == nullptr || pairCount > LOC_MAX_PAIRS) return;
  size_t textBytes = 0;
  // The first pass checks and measures; the second copies. At most 8192 texts of 65536 bytes make
  // 2^29, so the sum fits 32 bits.
  for (uint32_t i = 0; i < 2 * pairCount; ++i) {
    if (pairs[i] == nullptr) return;
    size_t length = strnlen(pairs[i], LOC_TEXT_MAX_BYTES);
    if (length == LOC_TEXT_MAX_BYTES) return;
    textBytes += length + 1;
  }
  size_t tableBytes = sizeof(LocEntry) * pairCount;
  LocEntry* entries = static_cast<LocEntry*>(malloc(tableBytes + textBytes));
  if (entries == nullptr) return;
  char* text = reinterpret_cast<char*>(entries) + tableBytes;
  for (uint32_t i = 0; i < pairCount; ++i) {
    const char* fields[2] = {pairs[2 * i], pairs[2 * i + 1]};
    const char* copies[2];
    size_t bytes = 0;
    for (int f = 0; f < 2; ++f) {
      bytes = strlen(fields[f]) + 1;
      memcpy(text, fields[f], bytes);
      copies[f] = text;
      text += bytes;
    }
    entries[i].english = copies[0];
    entries[i].translation = copies[1];
    // bytes still holds the length of the field copied last, the translation.
    entries[i].translationBytes = static_cast<uint32_t>(bytes);
  }
  Entries = entries;
  EntryCount = pairCount;
}

const LocEntry* LocFindEntry(const char* english) {
  if (english == nullptr) return nullptr;
  // Searching from the end lets the later duplicate win.
  for (uint32_t i = EntryCount; i > 0; --i)
    if (strcmp(Entries[i - 1].english, english) == 0) return &Entries[i - 1];
  return nullptr;
}

const LocEntry* LocEntryByReference(const void* reference) {
  if (reference == nullptr) return nullptr;
  // Compares addresses only, so a stale reference is never read through.
  for (uint32_t i = 0; i < EntryCount; ++i)
    if (Entries[i].translation == reference) return &Entries[i];
  return nullptr;
}
