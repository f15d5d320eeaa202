// Reversing the bit order of each byte: the .CMP page's data is least-significant bit
// first (FillOrder 2), what other readers take is most-significant bit first.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct BitReversal {
  uint8_t table[256];
  constexpr BitReversal() : table() {
    for (uint32_t value = 0; value < 256; ++value) {
      uint32_t reversed = 0;
      for (uint32_t bit = 0; bit < 8; ++bit)
        if (value & (1u << bit)) reversed |= 0x80u >> bit;
      table[value] = static_cast<uint8_t>(reversed);
    }
  }
};

inline void ReverseBits(uint8_t* bytes, size_t count) {
  static constexpr BitReversal reversal;
  for (size_t i = 0; i < count; ++i) bytes[i] = reversal.table[bytes[i]];
}
