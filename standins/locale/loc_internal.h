// The installed catalog as the lookups see it.
#pragma once

#include <stdint.h>

#include "lock_held.h"

// One lock over the catalog: documents on several threads look texts up while a host
// may replace the catalog. Every export holds it while it reads or changes it.
extern Lock LocLock;

struct LocEntry {
  const char* english;
  const char* translation;
  uint32_t translationBytes;  // closing zero included
};

// The entry for an English text (the later of two), or null.
const LocEntry* LocFindEntry(const char* english);
// The entry whose translation a reference of LocMessageFind designates, or null.
const LocEntry* LocEntryByReference(const void* reference);
