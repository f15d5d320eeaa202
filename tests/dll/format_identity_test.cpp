// The format's identity through the entry table, with a tag library the gate accepts:
// the localized display name, and the enumeration entries passing the library's
// answers through with the descriptor and the information callback.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "standins/locale/loc_catalog.h"
#include "standins/taglib/taglib_test.h"
#include "support/driver_host.h"
#include "support/faults.h"

namespace {

const char FORMAT_NAME[] = "DEVAZIZ Files (*.CMP)";

int32_t GetName(char* name) { return Driver().Entry<VivEreGetNameFn>(SLOT_GET_NAME)(name); }
int32_t FormatCount(uint16_t* count) {
  return Driver().Entry<VivEreGetFormatCountFn>(SLOT_GET_FORMAT_COUNT)(1, 2, count);
}
int32_t FormatName(char* name, uint32_t* value) {
  return Driver().Entry<VivEreGetFormatNameFn>(SLOT_GET_FORMAT_NAME)(1, 2, 3, name, value);
}

class FormatIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    LocClearCatalog();
    FaultReset();
    TagTestReset();
    blocks_ = FaultLiveBlocks();
  }
  void TearDown() override {
    LocClearCatalog();
    EXPECT_EQ(FaultBoxesShown(), 0u) << "the library is new enough: no warning";
    EXPECT_EQ(FaultLiveBlocks(), blocks_) << "scratch blocks are given back";
  }
  static void Translate(const std::string& name) {
    const char* pairs[] = {FORMAT_NAME, name.c_str()};
    LocSetCatalog(pairs, 1);
  }
  int32_t blocks_ = 0;
};

// The name and its zero are written, nothing after them. A translation longer than
// the local scratch bytes takes a memory block for the time of the call.
TEST_F(FormatIdentity, GetNameWritesTheLocalizedNameAndItsZero) {
  const std::string longName = "Fichiers " + std::string(291, 'f');
  const struct {
    const char* what;
    const char* translation;  // null: none installed
    std::string expected;
  } cases[] = {
      {"built-in English", nullptr, FORMAT_NAME},
      {"translated", "Fichiers DEVAZIZ (*.CMP)", "Fichiers DEVAZIZ (*.CMP)"},
      {"300-character translation", longName.c_str(), longName},
  };
  for (const auto& row : cases) {
    LocClearCatalog();
    if (row.translation != nullptr) Translate(row.translation);
    char buffer[400];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetName(buffer), 0) << row.what;
    EXPECT_EQ(std::string(buffer, row.expected.size() + 1), row.expected + '\0') << row.what;
    EXPECT_EQ(buffer[row.expected.size() + 1], '#') << row.what;
  }
}

TEST_F(FormatIdentity, GetNameWithoutScratchGivesTheBuiltInName) {
  Translate("Fichiers " + std::string(291, 'f'));
  FaultFailAllocation(1);
  char buffer[400];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(GetName(buffer), 0);
  EXPECT_EQ(FaultAllocationCalls(), 1u);
  EXPECT_EQ(std::string(buffer, sizeof FORMAT_NAME), std::string(FORMAT_NAME, sizeof FORMAT_NAME));
  EXPECT_EQ(buffer[sizeof FORMAT_NAME], '#');
}

TEST_F(FormatIdentity, FormatCountIsTheLibrarysAnswer) {
  uint16_t count = 0xBEEF;
  EXPECT_EQ(FormatCount(&count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(FormatCount(nullptr), 0);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_FORMAT_COUNT), 2u);

  // A failing library's code comes back unchanged; the count stays as cleared.
  TagTestFailCall(TAG_ORD_FORMAT_COUNT, 1, -4321);
  count = 0xBEEF;
  EXPECT_EQ(FormatCount(&count), -4321);
  EXPECT_EQ(count, 0);
}

// The library answers from the descriptor (name, format number) and fills its record
// through the driver's callback, which reports the format's tag values.
TEST_F(FormatIdentity, FormatNameIsTheLibrarysAnswerFromTheDescriptor) {
  char name[64];
  memset(name, '#', sizeof name);
  uint32_t value = 0;
  EXPECT_EQ(FormatName(name, &value), 0);
  EXPECT_STREQ(name, FORMAT_NAME);
  EXPECT_EQ(value, static_cast<uint32_t>(CMP_FORMAT));
  CmpFormatInfoRecord record;
  ASSERT_EQ(TagTestLastFormatInfo(&record), 0);
  const uint32_t expected[CMP_FORMAT_TAG_PAIRS][2] = {
      {259, 4}, {1687, 1}, {1688, 1}, {1685, 1}, {277, 1}, {258, 1}, {262, 0}};
  EXPECT_EQ(record.count, 7u);
  for (uint32_t i = 0; i < CMP_FORMAT_TAG_PAIRS; ++i) {
    EXPECT_EQ(record.pairs[i].tag, expected[i][0]) << "pair " << i;
    EXPECT_EQ(record.pairs[i].value, expected[i][1]) << "pair " << i;
  }

  EXPECT_EQ(FormatName(nullptr, nullptr), 0);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_FORMAT_NAME), 2u);

  TagTestFailCall(TAG_ORD_FORMAT_NAME, 1, -4322);
  memset(name, '#', sizeof name);
  value = 0xFFFFFFFF;
  EXPECT_EQ(FormatName(name, &value), -4322);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(value, 0u);
}

// The host's first, second and third values reach the library unchanged, the
// descriptor behind the constant 1.
TEST_F(FormatIdentity, EnumerationPassesTheHostsValuesThrough) {
  const uint32_t values[][3] = {{1, 2, 3}, {0, 0, 0}, {0xFFFFFFFF, 0x80000000, 0x7FFFFFFF}};
  for (const auto& v : values) {
    uint32_t args[4] = {};
    uint16_t count = 0;
    EXPECT_EQ(Driver().Entry<VivEreGetFormatCountFn>(SLOT_GET_FORMAT_COUNT)(v[0], v[1], &count), 0);
    TagTestLastFormatArgs(args);
    EXPECT_EQ(args[0], v[0]);
    EXPECT_EQ(args[1], v[1]);
    EXPECT_EQ(args[3], 1u) << "the constant before the descriptor";
    char name[64];
    uint32_t value = 0;
    EXPECT_EQ(Driver().Entry<VivEreGetFormatNameFn>(SLOT_GET_FORMAT_NAME)(v[0], v[1], v[2], name, &value), 0);
    TagTestLastFormatArgs(args);
    EXPECT_EQ(args[0], v[0]);
    EXPECT_EQ(args[1], v[1]);
    EXPECT_EQ(args[2], v[2]);
    EXPECT_EQ(args[3], 1u) << "the constant before the descriptor";
  }
}

}  // namespace
