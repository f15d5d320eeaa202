// The counting table's plans: how many are still to happen, and forgetting them.
#include <gtest/gtest.h>

#include <vector>

#include "client/counting_io.h"
#include "client/memory_io.h"
#include "support/driver_host.h"

namespace {

TEST(CountingPlans, PlannedCountsWhatIsStillToHappenAndClearPlansForgetsIt) {
  // No fixture clears the store here, so the test does it at both ends.
  MemoryIOClear();
  MemoryIOPut("page.cmp", CmpImage(100, 10, std::vector<uint8_t>(100, 7)));
  DocHandle doc;
  ASSERT_EQ(Driver().New(doc.Out()), 0);
  const IOFns memory = MemoryIOTable();
  ASSERT_EQ(Driver().SetIO(doc, &memory), 0);
  CountingIO io(doc);
  IOFns fns{};
  // Fetched after io is built, so the direct calls below pass through the counting table.
  ASSERT_EQ(Driver().GetIO(doc, &fns), 0);
  const FileHandle handle = fns.Open("page.cmp", 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  uint8_t byte = 0;

  // The number picks which read is hit, not the order of planning: the first read gives 0 bytes,
  // the second fails, and Planned goes 2, 1, 0.
  io.Fail(IO_READ, 2, ERR_READ);
  io.ShortRead(1, 0);
  EXPECT_EQ(io.Planned(), 2u);
  EXPECT_EQ(fns.Read(handle, &byte, 1), 0) << "the short read came first";
  EXPECT_EQ(io.Planned(), 1u);
  EXPECT_EQ(fns.Read(handle, &byte, 1), ERR_READ);
  EXPECT_EQ(io.Planned(), 0u);

  io.Fail(IO_READ, 1, ERR_READ);
  io.ClearPlans();
  EXPECT_EQ(io.Planned(), 0u);
  EXPECT_EQ(fns.Read(handle, &byte, 1), 1) << "a forgotten plan does not fire";

  // The test opened this handle itself, so it closes it before freeing the document.
  EXPECT_EQ(fns.Close(handle), 0);
  EXPECT_EQ(doc.Free(), 0);
  MemoryIOClear();
}

}  // namespace
