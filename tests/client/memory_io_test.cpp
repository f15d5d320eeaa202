// The in-memory I/O table's creation mode: Create replaces a stored name unless the
// create-new bit asks for a file that is not there yet, which is how the driver makes
// a document after a failed open without losing an existing one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/memory_io.h"
#include "support/driver_host.h"

namespace {

class MemoryIO : public ::testing::Test {
 protected:
  void SetUp() override { MemoryIOClear(); }
  void TearDown() override { MemoryIOClear(); }
};

TEST_F(MemoryIO, CreateNewRefusesAStoredNameAndKeepsItsBytes) {
  const std::vector<uint8_t> old = {1, 2, 3};
  const struct {
    const char* what;
    bool stored;
    uint32_t mode;
    bool made;                     // a handle comes back
    std::vector<uint8_t> after;    // the name's bytes once the handle is closed
  } cases[] = {
      {"replace a stored name", true, 0, true, {}},
      {"create-new on a stored name", true, MEMORY_CREATE_NEW, false, {1, 2, 3}},
      {"create-new on a new name", false, MEMORY_CREATE_NEW, true, {}},
  };
  const IOFns fns = MemoryIOTable();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    MemoryIOClear();
    if (row.stored) MemoryIOPut("a.cmp", old);
    const FileHandle handle = fns.Create("a.cmp", 0, 0, 0, row.mode);
    if (row.made) {
      ASSERT_GT(handle, 0);
      EXPECT_EQ(fns.Close(handle), 0);
    } else {
      EXPECT_EQ(handle, ERR_CREATE);
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(MemoryIOGet("a.cmp", &bytes));
    EXPECT_EQ(bytes, row.after);
  }
}

// The memory table's Create asked for a new file, as a host that keeps stored pages
// asks it (the driver gives a host's table creation mode 0).
FileHandle VIV_API CreateNew(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth,
                             uint32_t mode) {
  return MemoryIOTable().Create(name, modArg, third, fourth, mode | MEMORY_CREATE_NEW);
}

// A document whose open of a stored page fails once falls back to creating the file;
// the stored page is neither emptied nor replaced.
TEST_F(MemoryIO, FailedOpenOfAStoredPageLeavesItWhole) {
  const std::vector<uint8_t> page = CmpImage(100, 10, std::vector<uint8_t>(500, 0x5A));
  MemoryIOPut("page.cmp", page);
  DocHandle doc;
  ASSERT_EQ(Driver().New(doc.Out()), 0);
  IOFns memory = MemoryIOTable();
  memory.Create = CreateNew;
  ASSERT_EQ(Driver().SetIO(doc, &memory), 0);
  SetTagText(Driver().Tags(doc), TAG_FILE_NAME, "page.cmp");
  CountingIO io(doc);
  io.Fail(IO_OPEN, 1, ERR_SYSTEM);
  EXPECT_EQ(Driver().Open(doc), ERR_CREATE);
  EXPECT_EQ(io.Count(IO_CREATE), 1u);
  EXPECT_EQ(doc.Free(), 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(MemoryIOGet("page.cmp", &bytes));
  EXPECT_EQ(bytes, page);
}

}  // namespace
