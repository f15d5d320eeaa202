// The format descriptor and tag table as the driver stores them, and the information
// callback the tag library calls.
#include <gtest/gtest.h>
#include <string.h>

#include "cmp_format.h"
#include "driver/cmp_internal.h"

namespace {

const uint32_t FORMAT_TAGS[CMP_FORMAT_TAG_PAIRS][2] = {
    {259, 4}, {1687, 1}, {1688, 1}, {1685, 1}, {277, 1}, {258, 1}, {262, 0}};

uint32_t Word(const void* record, uint32_t offset) {
  uint32_t word;
  memcpy(&word, static_cast<const uint8_t*>(record) + offset, sizeof word);
  return word;
}

TEST(FormatDescriptor, HoldsTheFormatsDescriptionThenZeroBytes) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&CmpFormatRecord);
  const uint8_t head[4] = {0x01, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(bytes, head, sizeof head), 0);
#if VIV_32BIT
  // The 32-bit record, word by word at its offsets.
  ASSERT_EQ(sizeof CmpFormatRecord, 2332u);
  const struct {
    uint32_t offset;
    uint32_t value;
  } words[] = {
      {4, 29},
      {8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(CMP_FORMAT_NAME))},
      {12, 0x000D0000},
      {16, 0},
      {20, 0},
      {24, 1},
      {28, 1},
      {32, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(CmpFormatRecord.imageKindName))},
      {36, 0x00800000},
      {40, 1},
      {44, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(CmpFormatRecord.compressionName))},
      {48, 4},
      {52, 0},
  };
  for (const auto& row : words) EXPECT_EQ(Word(bytes, row.offset), row.value) << "offset " << row.offset;
  const uint32_t restStart = 56;
#else
  // Addresses are 64-bit here: the record is checked field by field.
  EXPECT_EQ(CmpFormatRecord.tag4, 29u);
  EXPECT_EQ(CmpFormatRecord.name, CMP_FORMAT_NAME);
  EXPECT_EQ(CmpFormatRecord.format, 0x000D0000u);
  EXPECT_EQ(CmpFormatRecord.field16, 0u);
  EXPECT_EQ(CmpFormatRecord.field20, 0u);
  EXPECT_EQ(CmpFormatRecord.field24, 1u);
  EXPECT_EQ(CmpFormatRecord.field28, 1u);
  EXPECT_EQ(CmpFormatRecord.imageKind, 0x00800000u);
  EXPECT_EQ(CmpFormatRecord.field40, 1u);
  EXPECT_EQ(CmpFormatRecord.compression, 4u);
  EXPECT_EQ(CmpFormatRecord.field52, 0u);
  const uint32_t restStart = offsetof(CmpFormatDescriptor, rest);
#endif
  uint32_t nonzero = 0;
  for (uint32_t i = restStart; i < sizeof CmpFormatRecord; ++i) nonzero += bytes[i] != 0;
  EXPECT_EQ(nonzero, 0u);

  const char name[] = "DEVAZIZ Files (*.CMP)\0*.cmp";
  EXPECT_EQ(memcmp(CmpFormatRecord.name, name, sizeof name), 0);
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
  for (uint32_t compression : {4u, 3u, 0xFFFFFFFFu}) {
    uint8_t entry[32];
    memset(entry, 0xEE, sizeof entry);
    memcpy(entry + CMP_ENTRY_COMPRESSION_OFFSET, &compression, sizeof compression);
    uint8_t info[sizeof(CmpFormatInfoRecord) + 8];
    memset(info, 0xCD, sizeof info);
    EXPECT_EQ(CmpFormatInfo(entry, 0x12345678, info), 0);
    EXPECT_EQ(Word(info, 0), 7u);
    for (uint32_t i = 0; i < CMP_FORMAT_TAG_PAIRS; ++i) {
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
  EXPECT_EQ(info[0], 0xCD);
  EXPECT_EQ(CmpFormatInfo(entry, 0, nullptr), ERR_INVALID_ARG);
}

}  // namespace
