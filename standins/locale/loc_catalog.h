// Catalog exports of the localization library stand-in (TEVLOCN), by name and with
// the plain C calling convention: a host or a test installs translations with them.
// Without a catalog every text is its own built-in English form.
#pragma once

#include <stdint.h>

extern "C" {
// Replaces the catalog with pairCount pairs: pairs[2i] an English text, pairs[2i+1]
// its translation. The texts are copied. When one English text appears twice, the
// later pair wins. A refused catalog (null pairs with a nonzero count, a null text,
// more than LOC_MAX_PAIRS pairs, a text of LOC_TEXT_MAX_BYTES or more, no memory)
// leaves no catalog at all.
void LocSetCatalog(const char* const* pairs, uint32_t pairCount);
// Removes the catalog. References LocMessageFind gave out before no longer resolve.
void LocClearCatalog(void);
}

enum : uint32_t {
  LOC_MAX_PAIRS = 4096,
  LOC_TEXT_MAX_BYTES = 65536,  // a catalog text, its zero included, stays below this
};
