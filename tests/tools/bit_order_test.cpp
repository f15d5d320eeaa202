// The word-wise bit reversal gives what the 256-entry table gives, for every byte
// value at every place of a word and in the bytes after the last whole word.
#include <gtest/gtest.h>

#include <vector>

#include "bit_order.h"

TEST(BitOrder, TableReversesEachBit) {
  const struct {
    uint8_t value, reversed;
  } cases[] = {{0x00, 0x00}, {0x01, 0x80}, {0x02, 0x40}, {0x0F, 0xF0}, {0x12, 0x48}, {0xA5, 0xA5}, {0xFF, 0xFF}};
  for (const auto& c : cases) EXPECT_EQ(BIT_REVERSAL.table[c.value], c.reversed) << int(c.value);
}

TEST(BitOrder, WordWiseEqualsTableForEveryValueAndPlace) {
  // Every value at every offset from 0 to 8 of buffers whose lengths leave every
  // possible remainder after whole words.
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t extra = 0; extra < 8; ++extra) {
      std::vector<uint8_t> bytes(offset + 256 + extra);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + offset);
      for (uint32_t value = 0; value < 256; ++value) bytes[offset + value] = static_cast<uint8_t>(value);
      std::vector<uint8_t> expected(bytes);
      for (uint8_t& byte : expected) byte = BIT_REVERSAL.table[byte];
      ReverseBits(bytes.data() + 1, bytes.size() - 1);  // an unaligned start as well
      expected[0] = bytes[0];
      ASSERT_EQ(bytes, expected) << "offset " << offset << ", extra " << extra;
    }
  }
}
