// The tag library stand-in as the driver uses it: lists, values, flags, data items,
// invalid handles, the fail-Nth hook and the format enumeration calls.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmp_format.h"
#include "standins/taglib/tag_errors.h"
#include "standins/taglib/taglib_test.h"
#include "taglib.h"

namespace {

// Every test starts with a fresh list and must leave exactly the objects it found.
class TagLib : public ::testing::Test {
 protected:
  void SetUp() override {
#if VIV_FAULT_HOOKS
    TagTestReset();
    TagTestLiveCounts(&lists_, &tags_);
#endif
    ASSERT_EQ(TagListCreate(&list_), 0);
    ASSERT_NE(list_, 0u);
  }
  void TearDown() override {
    if (list_ != 0) {
      EXPECT_EQ(TagListFree(list_), 0);
    }
#if VIV_FAULT_HOOKS
    TagTestReset();
    uint32_t lists = 0, tags = 0;
    TagTestLiveCounts(&lists, &tags);
    EXPECT_EQ(lists, lists_);
    EXPECT_EQ(tags, tags_);
#endif
  }
  Tag Add(uint32_t number, uint32_t type, uint32_t flags = 0) {
    Tag tag = TagCreate(number, type, flags);
    EXPECT_NE(tag, 0u);
    EXPECT_EQ(TagListAdd(list_, tag), 0);
    return tag;
  }
  Tag AddText(uint32_t number, const char* text) {
    Tag tag = Add(number, 2);
    EXPECT_EQ(TagSetData(tag, 0, 2, 0, text), 0);
    return tag;
  }

  TagList list_ = 0;
  uint32_t lists_ = 0, tags_ = 0;
};

TEST_F(TagLib, FindGivesTheTagOfThatNumberAddedLast) {
  Tag first = Add(256, 4);
  Add(257, 4);
  Tag second = Add(256, 4);
  Add(258, 3);
  EXPECT_EQ(TagSetValue(first, 100), 0);
  EXPECT_EQ(TagSetValue(second, 2544), 0);
  EXPECT_EQ(TagListFind(list_, 256), second);
  uint32_t value = 0;
  EXPECT_EQ(TagGetValue(TagListFind(list_, 256), &value), 0);
  EXPECT_EQ(value, 2544u);
  EXPECT_EQ(TagListFind(list_, 259), 0u);
  EXPECT_EQ(TagListFind(0, 256), 0u);
}

TEST_F(TagLib, AddRefusesTagZeroAndForeignTags) {
  EXPECT_EQ(TagListAdd(list_, 0), TAG_ERR_BAD_HANDLE);
  Tag tag = Add(305, 2);
  TagList other = 0;
  ASSERT_EQ(TagListCreate(&other), 0);
  // A tag that belongs to a list stays there.
  EXPECT_EQ(TagListAdd(other, tag), TAG_ERR_IN_LIST);
  EXPECT_EQ(TagListFind(list_, 305), tag);
  EXPECT_EQ(TagListFind(other, 305), 0u);
  EXPECT_EQ(TagListFree(other), 0);
  // A list handle is no tag, and a tag handle is no list.
  EXPECT_EQ(TagListAdd(list_, list_), TAG_ERR_BAD_HANDLE);
  EXPECT_EQ(TagListFree(tag), TAG_ERR_BAD_HANDLE);
}

#if VIV_FAULT_HOOKS
TEST_F(TagLib, FailedAddDisposesOfTheTag) {
  Tag tag = TagCreate(256, 4, 0);
  ASSERT_NE(tag, 0u);
  uint32_t lists = 0, tags = 0;
  TagTestLiveCounts(&lists, &tags);
  EXPECT_EQ(tags, tags_ + 1);
  EXPECT_EQ(TagListAdd(0x7FFFFu, tag), TAG_ERR_BAD_HANDLE);
  TagTestLiveCounts(&lists, &tags);
  EXPECT_EQ(tags, tags_);
  EXPECT_EQ(TagSetValue(tag, 1), TAG_ERR_BAD_HANDLE);
}
#endif

TEST_F(TagLib, ValuesAndFlags) {
  Tag plain = Add(2311, 4, 0);
  Tag inFile = Add(273, 4, 0x8 | 0x1);
  uint32_t value = 77;
  EXPECT_EQ(TagGetValue(plain, &value), 0);
  EXPECT_EQ(value, 0u) << "a value never set reads 0";
  EXPECT_EQ(TagSetValue(plain, 0xd0000), 0);
  EXPECT_EQ(TagGetValue(plain, &value), 0);
  EXPECT_EQ(value, 0xd0000u);

  uint32_t flags = 0;
  EXPECT_EQ(TagGetFlags(inFile, &flags), 0);
  EXPECT_EQ(flags, 0x9u);
  EXPECT_EQ(TagGetFlags(plain, &flags), 0);
  EXPECT_EQ(flags, 0u);

  // Tag 0: nothing stored for the value, flags stored as 0, value setting ignored.
  value = 77;
  EXPECT_NE(TagGetValue(0, &value), 0);
  EXPECT_EQ(value, 77u);
  flags = 5;
  EXPECT_NE(TagGetFlags(0, &flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_NE(TagSetValue(0, 1), 0);
}

TEST_F(TagLib, TextArrivesWithItsZeroOnlyWhenCountLeavesRoom) {
  Tag tag = AddText(4104, "mem://buf");
  struct Case {
    uint32_t first, count;
    const char* expected;  // bytes copied, a zero included where one is expected
    size_t bytes;
  } cases[] = {
      {0, 261, "mem://buf", 10},
      {0, 10, "mem://buf", 10},
      {0, 9, "mem://buf", 9},  // exactly count bytes, no zero
      {0, 3, "mem", 3},
      {6, 261, "buf", 4},
      {9, 1, "", 1},
  };
  for (const Case& c : cases) {
    char buffer[300];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(TagGetData(tag, c.first, 2, c.count, buffer), 0) << c.first << "," << c.count;
    EXPECT_EQ(memcmp(buffer, c.expected, c.bytes), 0) << c.first << "," << c.count;
    EXPECT_EQ(buffer[c.bytes], '#') << "wrote past the text, " << c.first << "," << c.count;
  }
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(TagGetData(tag, 10, 2, 4, buffer), TAG_ERR_NO_ITEM);
  EXPECT_EQ(buffer[0], '#');
}

TEST_F(TagLib, TextReplacesTextAndCountedTextGetsAZero) {
  Tag tag = AddText(305, "a longer first text");
  EXPECT_EQ(TagSetData(tag, 0, 2, 0, "short"), 0);
  char buffer[32];
  EXPECT_EQ(TagGetData(tag, 0, 2, sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "short");

  // Three counted bytes without a zero still arrive as a terminated text.
  EXPECT_EQ(TagSetData(tag, 0, 2, 3, "xyz..."), 0);
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(TagGetData(tag, 0, 2, sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "xyz");

  // A text tag that was never given data reads as the empty text.
  Tag empty = Add(4104, 2);
  buffer[0] = '#';
  EXPECT_EQ(TagGetData(empty, 0, 2, 261, buffer), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(TagLib, NumericItemsAndTheValueAsItemZero) {
  Tag shorts = Add(320, 3);
  const uint16_t map[3] = {10, 20, 30};
  EXPECT_EQ(TagSetData(shorts, 0, 3, 3, map), 0);
  uint16_t out[5] = {0, 0, 0, 0, 0xEEEE};
  EXPECT_EQ(TagGetData(shorts, 1, 3, 5, out), 0);
  EXPECT_EQ(out[0], 20);
  EXPECT_EQ(out[1], 30);
  EXPECT_EQ(out[2], 0) << "at most the items the tag holds";
  const uint16_t late = 50;
  EXPECT_EQ(TagSetData(shorts, 4, 3, 1, &late), 0);
  uint16_t all[5] = {};
  EXPECT_EQ(TagGetData(shorts, 0, 3, 5, all), 0);
  const uint16_t expected[5] = {10, 20, 30, 0, 50};
  EXPECT_EQ(memcmp(all, expected, sizeof all), 0);

  Tag width = Add(256, 4);
  Tag photometric = Add(262, 3);
  EXPECT_EQ(TagSetValue(width, 0x00012544), 0);
  EXPECT_EQ(TagSetValue(photometric, 0x00010002), 0);
  uint32_t longValue = 0;
  uint16_t shortValue = 0;
  EXPECT_EQ(TagGetData(width, 0, 4, 1, &longValue), 0);
  EXPECT_EQ(longValue, 0x00012544u);
  EXPECT_EQ(TagGetData(photometric, 0, 3, 1, &shortValue), 0);
  EXPECT_EQ(shortValue, 0x0002);
  EXPECT_EQ(TagGetData(width, 1, 4, 1, &longValue), TAG_ERR_NO_ITEM);
}

TEST_F(TagLib, BadArgumentsAreRefused) {
  Tag text = Add(305, 2);
  uint32_t word = 0;
  EXPECT_EQ(TagSetData(text, 0, 4, 1, &word), TAG_ERR_INVALID_ARG) << "type mismatch";
  EXPECT_EQ(TagGetData(text, 0, 3, 1, &word), TAG_ERR_INVALID_ARG) << "type mismatch";
  EXPECT_EQ(TagSetData(text, 0, 2, 0, nullptr), TAG_ERR_INVALID_ARG);
  EXPECT_EQ(TagGetData(text, 0, 2, 1, nullptr), TAG_ERR_INVALID_ARG);
  EXPECT_EQ(TagGetValue(text, nullptr), TAG_ERR_INVALID_ARG);
  EXPECT_EQ(TagListCreate(nullptr), TAG_ERR_INVALID_ARG);
  EXPECT_EQ(TagCreate(256, 5, 0), 0u) << "only ASCII, SHORT and LONG";
  EXPECT_EQ(TagSetData(text, 0xFFFFFFFFu, 2, 2, "ab"), TAG_ERR_TOO_LARGE);

  std::string huge(TAG_DATA_MAX_BYTES, 'x');
  EXPECT_EQ(TagSetData(text, 0, 2, 0, huge.c_str()), TAG_ERR_TOO_LARGE);
  huge.resize(TAG_DATA_MAX_BYTES - 1);
  EXPECT_EQ(TagSetData(text, 0, 2, 0, huge.c_str()), 0) << "the limit holds the zero";
}

TEST_F(TagLib, FreedHandlesStayInvalid) {
  TagList other = 0;
  ASSERT_EQ(TagListCreate(&other), 0);
  Tag tag = TagCreate(256, 4, 0);
  ASSERT_EQ(TagListAdd(other, tag), 0);
  ASSERT_EQ(TagListFree(other), 0);
  uint32_t value = 0;
  EXPECT_EQ(TagGetValue(tag, &value), TAG_ERR_BAD_HANDLE);
  EXPECT_EQ(TagListFree(other), TAG_ERR_BAD_HANDLE);
  EXPECT_EQ(TagListFind(other, 256), 0u);
  // The freed slots are used again, under other handles.
  TagList again = 0;
  ASSERT_EQ(TagListCreate(&again), 0);
  Tag reused = TagCreate(256, 4, 0);
  EXPECT_NE(again, other);
  EXPECT_NE(reused, tag);
  EXPECT_EQ(TagListAdd(again, reused), 0);
  EXPECT_EQ(TagListFind(other, 256), 0u);
  EXPECT_EQ(TagListFree(again), 0);
  for (uint32_t junk : {0u, 1u, 0xFFFFFFFFu, 0x7FF00001u})
    EXPECT_EQ(TagGetValue(junk, &value), TAG_ERR_BAD_HANDLE) << junk;
}

TEST_F(TagLib, ManyTagsInOneList) {
  for (uint32_t i = 0; i < 5000; ++i) EXPECT_EQ(TagSetValue(Add(1000 + i % 100, 4), i), 0);
  uint32_t value = 0;
  EXPECT_EQ(TagGetValue(TagListFind(list_, 1042), &value), 0);
  EXPECT_EQ(value, 4942u);
}

#if VIV_FAULT_HOOKS
TEST_F(TagLib, FailNthCallOfAnOperation) {
  TagTestFailCall(TAG_ORD_LIST_ADD, 2, -4242);
  Add(256, 4);
  Tag second = TagCreate(257, 4, 0);
  EXPECT_EQ(TagListAdd(list_, second), -4242);
  EXPECT_EQ(TagSetValue(second, 1), TAG_ERR_BAD_HANDLE) << "the failed add disposed of it";
  Add(258, 4);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_LIST_ADD), 3u);

  TagTestFailCall(TAG_ORD_CREATE, 1, -1);
  EXPECT_EQ(TagCreate(259, 4, 0), 0u);
  EXPECT_NE(Add(259, 4), 0u) << "one failure only";

  TagTestFailCall(TAG_ORD_SET_DATA, 1, -4500);
  Tag text = Add(305, 2);
  EXPECT_EQ(TagSetData(text, 0, 2, 0, "kept out"), -4500);
  char buffer[16];
  EXPECT_EQ(TagGetData(text, 0, 2, sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "");

  TagTestFailCall(TAG_ORD_LIST_FIND, 3, -1);
  TagTestFailCall(TAG_ORD_LIST_FIND, 0, -1);
  EXPECT_NE(TagListFind(list_, 256), 0u);
  EXPECT_NE(TagListFind(list_, 256), 0u);
  EXPECT_NE(TagListFind(list_, 256), 0u) << "nth 0 disarms";

  TagTestFailCall(TAG_ORD_GET_VALUE, 1, -9);
  uint32_t value = 123;
  EXPECT_EQ(TagGetValue(TagListFind(list_, 256), &value), -9);
  EXPECT_EQ(value, 123u);
}

TEST_F(TagLib, LiveCountsFollowListsAndTags) {
  Tag loose = TagCreate(256, 4, 0);
  Add(257, 4);
  TagList other = 0;
  ASSERT_EQ(TagListCreate(&other), 0);
  uint32_t lists = 0, tags = 0;
  TagTestLiveCounts(&lists, &tags);
  EXPECT_EQ(lists, lists_ + 2);
  EXPECT_EQ(tags, tags_ + 2) << "a tag in no list counts too";
  EXPECT_EQ(TagListAdd(other, loose), 0);
  EXPECT_EQ(TagListFree(other), 0);
  TagTestLiveCounts(&lists, &tags);
  EXPECT_EQ(lists, lists_ + 1);
  EXPECT_EQ(tags, tags_ + 1);
}
#endif

// ---- Format enumeration ------------------------------------------------------------

const char FORMAT_NAME[] = "DEVAZIZ Files (*.CMP)\0*.cmp";

CmpFormatDescriptor MakeDescriptor(const char* name, uint32_t compression) {
  CmpFormatDescriptor d;
  memset(&d, 0, sizeof d);
  d.kind = 1;
  d.kindMask = 0xFFFF;
  d.tag4 = 29;
  d.name = name;
  d.format = 0xd0000;
  d.compression = compression;
  return d;
}

uint32_t EntryCompression = 0;

// Fills the record the way the driver's callback does, from the entry's word at 24.
int32_t VIV_API RecordingInfo(const void* entry, uint32_t param, void* info) {
  uint32_t compression = 0;
  memcpy(&compression, static_cast<const uint8_t*>(entry) + CMP_ENTRY_COMPRESSION_OFFSET, 4);
  EntryCompression = compression;
  CmpFormatInfoRecord* record = static_cast<CmpFormatInfoRecord*>(info);
  record->count = 2;
  record->pairs[0] = {259, compression};
  record->pairs[1] = {277, param + 1};
  return 17;
}

TEST(TagLibFormat, CountStoresOneForADescriptor) {
  CmpFormatDescriptor d = MakeDescriptor(FORMAT_NAME, 4);
  uint16_t count = 9;
  EXPECT_EQ(TagLibFormatCount(0, 0, &count, 1, &d), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(TagLibFormatCount(0, 0, nullptr, 1, &d), 0);
  count = 9;
  EXPECT_NE(TagLibFormatCount(0, 0, &count, 1, nullptr), 0);
  EXPECT_EQ(count, 9);
}

TEST(TagLibFormat, NameCallsTheCallbackWithTheCompression) {
  CmpFormatDescriptor d = MakeDescriptor(FORMAT_NAME, 7);
  char name[64];
  memset(name, '#', sizeof name);
  uint32_t value = 0;
  EXPECT_EQ(TagLibFormatName(1, 2, 3, name, &value, 1, &d, RecordingInfo), 17);
  EXPECT_STREQ(name, "DEVAZIZ Files (*.CMP)");
  EXPECT_EQ(value, 0xd0000u);
  EXPECT_EQ(EntryCompression, 7u);
#if VIV_FAULT_HOOKS
  CmpFormatInfoRecord record;
  ASSERT_EQ(TagTestLastFormatInfo(&record), 0);
  EXPECT_EQ(record.count, 2u);
  EXPECT_EQ(record.pairs[0].tag, 259u);
  EXPECT_EQ(record.pairs[0].value, 7u);
  EXPECT_EQ(record.pairs[1].value, 1u) << "the callback's param is 0";
  EXPECT_EQ(record.pairs[2].tag, 0u) << "the record starts zero-filled";
  TagTestReset();
  EXPECT_EQ(TagTestLastFormatInfo(&record), -1);
#endif
  EXPECT_EQ(TagLibFormatName(0, 0, 0, nullptr, nullptr, 1, &d, RecordingInfo), 17);
  EXPECT_NE(TagLibFormatName(0, 0, 0, name, &value, 1, nullptr, RecordingInfo), 0);
  EXPECT_NE(TagLibFormatName(0, 0, 0, name, &value, 1, &d, nullptr), 0);
}

TEST(TagLibFormat, LongDisplayNameIsCutAtTheLimit) {
  std::string longName(1000, 'n');
  CmpFormatDescriptor d = MakeDescriptor(longName.c_str(), 4);
  std::vector<char> name(TAG_FORMAT_NAME_MAX + 16, '#');
  EXPECT_EQ(TagLibFormatName(0, 0, 0, name.data(), nullptr, 1, &d, RecordingInfo), 17);
  EXPECT_EQ(strlen(name.data()), TAG_FORMAT_NAME_MAX - 1u);
  EXPECT_EQ(name[TAG_FORMAT_NAME_MAX], '#');
}

}  // namespace
