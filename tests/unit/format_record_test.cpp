// The format descriptor and tag table as the driver stores them, and the information
// callback the tag library calls.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include "cmp_format.h"
#include "driver/cmp_internal.h"
#include "support/word_size.h"

namespace {

// Holds the driver's static records against literal values, byte by byte where the layout matters.
// FORMAT_TAGS is the expected tag table for two checks: the stored CmpFormatTags, and the record
// CmpFormatInfo fills, where the first pair's value comes from the caller's entry instead. Word
// reads fields by offset, so the tests see the stored bytes and not just the struct's members.
const uint32_t FORMAT_TAGS[CMP_FORMAT_TAG_PAIRS][2] = {
    {259, 4}, {1687, 1}, {1688, 1}, {1685, 1}, {277, 1}, {258, 1}, {262, 0}};

// Copied with memcpy because the byte buffers passed in need not be aligned for a uint32_t.
uint32_t Word(const void* record, uint32_t offset) {
  uint32_t word;
  memcpy(&word, static_cast<const uint8_t*>(record) + offset, sizeof word);
  return word;
}

uintptr_t Address(const void* text) { return reinterpret_cast<uintptr_t>(text); }

TEST(FormatDescriptor, HoldsTheFormatsDescriptionThenZeroBytes) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&CmpFormatRecord);
  const uint8_t head[4] = {0x01, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(bytes, head, sizeof head), 0);
  // Every field before the zero bytes: its offset in the product's 32-bit record, where
  // this build puts it, and its value (an address for the texts).
  const struct {
    const char* field;
    uint32_t productOffset;
    size_t offset;
    // Tells whether the field is a pointer, to be read at the build's pointer size, or a 32-bit
    // word.
    bool address;
    uintptr_t value;
  } fields[] = {
      {"tag4", 4, offsetof(CmpFormatDescriptor, tag4), false, 29},
      {"name", 8, offsetof(CmpFormatDescriptor, name), true, Address(CMP_FORMAT_NAME)},
      {"format", 12, offsetof(CmpFormatDescriptor, format), false, 0x000D0000},
      {"field16", 16, offsetof(CmpFormatDescriptor, field16), false, 0},
      {"field20", 20, offsetof(CmpFormatDescriptor, field20), false, 0},
      {"field24", 24, offsetof(CmpFormatDescriptor, field24), false, 1},
      {"field28", 28, offsetof(CmpFormatDescriptor, field28), false, 1},
      {"imageKindName", 32, offsetof(CmpFormatDescriptor, imageKindName), true,
       Address(CmpFormatRecord.imageKindName)},
      {"imageKind", 36, offsetof(CmpFormatDescriptor, imageKind), false, 0x00800000},
      {"field40", 40, offsetof(CmpFormatDescriptor, field40), false, 1},
      {"compressionName", 44, offsetof(CmpFormatDescriptor, compressionName), true,
       Address(CmpFormatRecord.compressionName)},
      {"compression", 48, offsetof(CmpFormatDescriptor, compression), false, 4},
      {"field52", 52, offsetof(CmpFormatDescriptor, field52), false, 0},
  };
  // Pointers of another size move the later fields, so the fixed offsets and total size are
  // checked only where the build has the product's layout.
  if (PRODUCT_LAYOUTS) {
    ASSERT_EQ(sizeof CmpFormatRecord, 2332u);
    EXPECT_EQ(offsetof(CmpFormatDescriptor, rest), 56u);
  }
  for (const auto& row : fields) {
    SCOPED_TRACE(row.field);
    if (PRODUCT_LAYOUTS) {
      EXPECT_EQ(row.offset, row.productOffset);
    }
    uintptr_t value = Word(bytes, static_cast<uint32_t>(row.offset));
    // Replaces the 32-bit reading with the whole pointer, which takes 8 bytes in a 64-bit build.
    if (row.address) memcpy(&value, bytes + row.offset, sizeof value);
    EXPECT_EQ(value, row.value);
  }
  const uint32_t restStart = offsetof(CmpFormatDescriptor, rest);
  uint32_t nonzero = 0;
  // Runs to the end of the record, not just of the rest member, so any padding must be zero too.
  for (uint32_t i = restStart; i < sizeof CmpFormatRecord; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);

  const char name[] = "DEVAZIZ Files (*.CMP)\0*.cmp";
  // The name is two strings with a zero between them. memcmp over sizeof name covers all 28 bytes,
  // while a string comparison would stop at the first zero.
  EXPECT_EQ(memcmp(CmpFormatRecord.name, name, sizeof name), 0);
  // The table above compares these two pointers with the record's own fields, so only here are
  // their texts checked.
  EXPECT_STREQ(CmpFormatRecord.imageKindName, "Binary");
  EXPECT_STREQ(CmpFormatRecord.compressionName, "CCITT Group 4");
}

TEST(FormatTags, AreTheSevenPairsInOrder) {
  ASSERT_EQ(CmpFormatTags.count, 7u);
  for (uint32_t i = 0; i < CMP_FORMAT_TAG_PAIRS; ++i) {
    EXPECT_EQ(CmpFormatTags.pairs[i].tag, FORMAT_TAGS[i][0]) << "pair " << i;
    EXPECT_EQ(CmpFormatTags.pairs[i].value, FORMAT_TAGS[i][1]) << "pair " << i;
  }
}

// The callback fills exactly the record (count and seven pairs), taking the
// compression from the word at offset 24 of the library's entry and nothing else.
TEST(FormatInfo, ReportsTheTableWithTheEntrysCompression) {
  // 4 equals the table's own value, so 3 and 0xFFFFFFFF are what prove that it is taken from the
  // entry.
  for (uint32_t compression : {4u, 3u, 0xFFFFFFFFu}) {
    uint8_t entry[32];
    // Filler, so that a word read from the wrong offset comes out as 0xEEEEEEEE.
    memset(entry, 0xEE, sizeof entry);
    memcpy(entry + CMP_ENTRY_COMPRESSION_OFFSET, &compression, sizeof compression);
    // Eight guard bytes follow the record to catch a write past its end.
    uint8_t info[sizeof(CmpFormatInfoRecord) + 8];
    memset(info, 0xCD, sizeof info);
    EXPECT_EQ(CmpFormatInfo(entry, 0x12345678, info), 0);
    EXPECT_EQ(Word(info, 0), 7u);
    for (uint32_t i = 0; i < CMP_FORMAT_TAG_PAIRS; ++i) {
      // Pair i has its tag at 4 + 8i and its value 4 bytes later: 4 and 8 for the first pair, 52
      // and 56 for the seventh.
      EXPECT_EQ(Word(info, 4 + 8 * i), FORMAT_TAGS[i][0]) << "pair " << i;
      EXPECT_EQ(Word(info, 8 + 8 * i), i == 0 ? compression : FORMAT_TAGS[i][1]) << "pair " << i;
    }
    for (size_t i = sizeof(CmpFormatInfoRecord); i < sizeof info; ++i)
      EXPECT_EQ(info[i], 0xCD) << "byte " << i << " lies past the record";
  }
}

TEST(FormatInfo, RefusesAMissingRecord) {
  uint8_t entry[32] = {};
  uint8_t info[sizeof(CmpFormatInfoRecord)];
  memset(info, 0xCD, sizeof info);
  EXPECT_EQ(CmpFormatInfo(nullptr, 0, info), ERR_INVALID_ARG);
  // The refusal comes before anything is written to the record.
  EXPECT_EQ(info[0], 0xCD);
  EXPECT_EQ(CmpFormatInfo(entry, 0, nullptr), ERR_INVALID_ARG);
}

}  // namespace
