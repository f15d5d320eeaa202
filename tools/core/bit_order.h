// Reversing the bit order of each byte: the .CMP page's data is least-significant bit
// first (FillOrder 2), what other readers take is most-significant bit first.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The reversal of every byte value, the meaning ReverseBits keeps.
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

inline constexpr BitReversal BIT_REVERSAL;

// Reverses the bits of each of count bytes in place: eight bytes at a time by swapping
// neighbouring bits, pairs and nibbles within each byte of a word (which the compiler
// turns into vector code), the last few bytes by the table.
inline void ReverseBits(uint8_t* bytes, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof word);
    word = ((word >> 1) & 0x5555555555555555u) | ((word & 0x5555555555555555u) << 1);
    word = ((word >> 2) & 0x3333333333333333u) | ((word & 0x3333333333333333u) << 2);
    word = ((word >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((word & 0x0F0F0F0F0F0F0F0Fu) << 4);
    memcpy(bytes + i, &word, sizeof word);
  }
  for (; i < count; ++i) bytes[i] = BIT_REVERSAL.table[bytes[i]];
}
