// What the build's word size decides, in one place: the tests that meet a difference
// between the 32-bit and the 64-bit builds read it here instead of testing the word
// size themselves.
#pragma once
#include <stdint.h>

#include "viv_api.h"

// A tag holds a 32-bit value: only the 32-bit build can carry a text's address in one
// (the BaseUrl tag's address form).
constexpr bool ADDRESS_FITS_TAG = VIV_32BIT;

// The 64-bit build hands out handles from a registry, which knows a handle whose file
// was closed; the 32-bit handle is the record's address and designates freed memory
// once the record went, so it is never used again there.
constexpr bool CLOSED_HANDLE_IS_REFUSED = !VIV_32BIT;

// The 32-bit build's records are the product's own layouts, checked byte by byte.
constexpr bool PRODUCT_LAYOUTS = VIV_32BIT;

// The address of a text as a tag value, or 0 where an address does not fit in one.
inline uint32_t AddressTag(const void* text) {
  return ADDRESS_FITS_TAG ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)) : 0u;
}
