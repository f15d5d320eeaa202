// The version gate against one real tag library variant, the one VIV_GATE_VARIANT
// names and the run finds first: the enumeration entries as a host calls them, the
// warning they show, and the pair the query leaves.
#include <gtest/gtest.h>
#include <string.h>

#include "gate/tvicom.h"
#include "gate_expect.h"
#include "standins/taglib/taglib_test.h"
#include "support/driver_host.h"
#include "support/faults.h"

namespace {

int32_t FormatCount(uint16_t* count) {
  return Driver().Entry<VivEreGetFormatCountFn>(SLOT_GET_FORMAT_COUNT)(7, 8, count);
}
int32_t FormatName(char* name, uint32_t* value) {
  return Driver().Entry<VivEreGetFormatNameFn>(SLOT_GET_FORMAT_NAME)(7, 8, 9, name, value);
}

// Exactly one warning since the last reset when the variant fails, none otherwise.
void ExpectOneWarningIfFailing(const GateVariant& variant) {
  ASSERT_EQ(FaultBoxesShown(), variant.fails ? 1u : 0u);
  if (!variant.fails) return;
  const ShownBox* box = FaultLastBox();
  const std::string expected = GateWarning(GATE_NAME, variant.phrase);
  EXPECT_EQ(box->text, expected);
  if (variant.length != 0) {
    EXPECT_EQ(strlen(box->text), variant.length);
  }
  EXPECT_STREQ(box->caption, GATE_CAPTION);
  EXPECT_EQ(box->type, 0x30u);  // one OK button, exclamation mark
}

// The first call reads the version information (one block for it); later calls read
// nothing again, and every failing call shows the warning again.
TEST(GateVariant, VersionIsReadOnceAndEveryFailingCallWarns) {
  const GateVariant* variant = CurrentVariant();
  ASSERT_NE(variant, nullptr);
  FaultReset();
  TagTestReset();
  uint16_t count = 0xBEEF;
  EXPECT_EQ(FormatCount(&count), 0);
  EXPECT_EQ(FaultAllocationCalls(), variant->blocks);
  EXPECT_EQ(count, variant->fails ? 0 : 1);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_FORMAT_COUNT), variant->fails ? 0u : 1u);
  ExpectOneWarningIfFailing(*variant);

  FaultReset();
  char name[64];
  memset(name, '#', sizeof name);
  uint32_t value = 0xFFFFFFFF;
  EXPECT_EQ(FormatName(name, &value), variant->fails ? ERR_LIBRARY_VERSION : 0);
  EXPECT_EQ(FaultAllocationCalls(), 0u);
  EXPECT_STREQ(name, variant->fails ? "" : GATE_NAME);
  EXPECT_EQ(value, variant->fails ? 0u : static_cast<uint32_t>(CMP_FORMAT));
  EXPECT_EQ(TagTestCallCount(TAG_ORD_FORMAT_NAME), variant->fails ? 0u : 1u);
  ExpectOneWarningIfFailing(*variant);
}

TEST(GateVariant, NullOutputsAreAccepted) {
  const GateVariant* variant = CurrentVariant();
  ASSERT_NE(variant, nullptr);
  FaultReset();
  TagTestReset();
  EXPECT_EQ(FormatCount(nullptr), 0);
  ExpectOneWarningIfFailing(*variant);
  FaultReset();
  EXPECT_EQ(FormatName(nullptr, nullptr), variant->fails ? ERR_LIBRARY_VERSION : 0);
  ExpectOneWarningIfFailing(*variant);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_FORMAT_COUNT), variant->fails ? 0u : 1u);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_FORMAT_NAME), variant->fails ? 0u : 1u);
}

// The program's own copy of the driver's code reads the same library: its pair, which
// the module keeps to itself, is the one the variant's FileVersion gives.
TEST(GateVariant, PairComesFromTheFileVersion) {
  const GateVariant* variant = CurrentVariant();
  ASSERT_NE(variant, nullptr);
  ASSERT_EQ(TagLibMajor, -1);
  ASSERT_EQ(TagLibMinor, -1);
  int32_t major = 0;
  int32_t minor = 0;
  TagLibVersion(&major, &minor);
  EXPECT_EQ(TagLibMajor, variant->major);
  EXPECT_EQ(TagLibMinor, variant->minor);
  // Once read, the pair is kept: the query does not run again.
  TagLibMajor = 7;
  TagLibMinor = 9;
  TagLibVersion(&major, &minor);
  EXPECT_EQ(TagLibMajor, 7);
  EXPECT_EQ(TagLibMinor, 9);
}

// A version block that cannot be had leaves the version undeterminable for the
// module's life: the gate passes without a word, even before a library that is too
// old. Run alone with such a library, as the process's first gate call.
TEST(GateFault, VersionBlockThatCannotBeHadPassesForGood) {
  FaultReset();
  TagTestReset();
  FaultFailAllocation(1);
  uint16_t count = 0;
  EXPECT_EQ(FormatCount(&count), 0);
  EXPECT_EQ(FaultAllocationCalls(), 1u);
  EXPECT_EQ(count, 1);
  char name[64];
  uint32_t value = 0;
  EXPECT_EQ(FormatName(name, &value), 0);
  EXPECT_STREQ(name, GATE_NAME);
  EXPECT_EQ(FaultBoxesShown(), 0u);
  EXPECT_EQ(FaultAllocationCalls(), 1u);
}

}  // namespace
