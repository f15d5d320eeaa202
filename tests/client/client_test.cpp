// The host binding our programs share: documents that open, read, write and close
// through the entry table, over the in-memory I/O table, with the counting table
// seeing every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/document.h"
#include "client/memory_io.h"
#include "support/driver_host.h"

namespace {

// Byte i is i * 7 + 3 cut to 8 bits: 3, 10, 17 and so on. As 7 is odd, the values repeat only
// after 256 bytes, so a block lost or shifted shows up in a comparison unless the shift is a
// multiple of 256.
std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// The memory store outlives a single test, so it is emptied on both sides of each one and no
// stored name carries over.
class Client : public ::testing::Test {
 protected:
  void SetUp() override { MemoryIOClear(); }
  void TearDown() override { MemoryIOClear(); }
};

TEST_F(Client, PageReadFromMemoryInBlocks) {
  const std::vector<uint8_t> data = Pattern(20000);
  MemoryIOPut("page.cmp", CmpImage(1728, 2200, data));
  DriverDocument document(Driver());
  document.UseIO(MemoryIOTable());
  ASSERT_EQ(document.OpenRead("page.cmp"), 0);
  EXPECT_EQ(document.PageValue(TAG_IMAGE_WIDTH), 1728u);
  EXPECT_EQ(document.PageValue(TAG_IMAGE_LENGTH), 2200u);
  EXPECT_EQ(document.PageValue(TAG_FILL_ORDER), 2u);
  EXPECT_EQ(document.PageValue(33333, 77), 77u) << "a tag the page lacks gives the fallback";
  EXPECT_EQ(document.CodedSize(), data.size());
  std::vector<uint8_t> got;
  uint8_t block[3000];
  // Takes n from each call and stops at 0: with full blocks, 20000 bytes come as six of 3000 and
  // one of 2000.
  for (;;) {
    uint32_t n = 0;
    ASSERT_EQ(document.Read(block, sizeof block, &n), 0);
    if (n == 0) break;
    got.insert(got.end(), block, block + n);
  }
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
  // Starts at 99 so that the 0 expected below must have been written by Read.
  uint32_t n = 99;
  EXPECT_EQ(document.Read(block, sizeof block, &n), 0) << "the end stays the end";
  EXPECT_EQ(n, 0u);
}

TEST_F(Client, PageWrittenToMemoryHasTheHeaderAndTheBytes) {
  const std::vector<uint8_t> data = Pattern(300);
  {
    DriverDocument document(Driver());
    document.UseIO(MemoryIOTable());
    ASSERT_EQ(document.OpenWrite("out.cal"), 0);
    ASSERT_EQ(document.SetPageValue(TAG_IMAGE_WIDTH, TYPE_LONG, 240), 0);
    ASSERT_EQ(document.SetPageValue(TAG_IMAGE_LENGTH, TYPE_LONG, 160), 0);
    ASSERT_EQ(document.SetPageValue(TAG_ORIENTATION, TYPE_SHORT, 2), 0) << "a tag the page lacks is added";
    // Two uneven writes must land back to back after the header, 100 bytes and then 200.
    ASSERT_EQ(document.Write(data.data(), 100), 0);
    ASSERT_EQ(document.Write(data.data() + 100, 200), 0);
  }  // closed by the wrapper
  std::vector<uint8_t> file;
  ASSERT_TRUE(MemoryIOGet("out.cal", &file));
  ASSERT_EQ(file.size(), CMP_WRITTEN_HEADER_SIZE + data.size());
  // Both records start at multiples of 128, 7 * 128 = 896 and 8 * 128 = 1024. Orientation 2 comes
  // out as 000,090, and width 240 and length 160 as six digits each.
  EXPECT_EQ(std::string(file.begin() + 896, file.begin() + 912), "rorient: 000,090");
  EXPECT_EQ(std::string(file.begin() + 1024, file.begin() + 1046), "rpelcnt: 000240,000160");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + CMP_WRITTEN_HEADER_SIZE));
}

TEST_F(Client, FailedOpensLeaveNothingOpen) {
  // Fifteen bytes of value 16, one byte short of the 16 that opening a page reads first.
  MemoryIOPut("short.cmp", std::vector<uint8_t>(15, 16));
  const struct {
    const char* name;
    int32_t result;
  } cases[] = {
      {"missing.cmp", ERR_OPEN},
      {"short.cmp", ERR_BAD_FORMAT},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    DriverDocument document(Driver());
    document.UseIO(MemoryIOTable());
    EXPECT_EQ(document.OpenRead(row.name), row.result);
    EXPECT_EQ(document.Doc(), nullptr);
    EXPECT_EQ(document.Page(), nullptr);
    EXPECT_EQ(document.PageValue(TAG_IMAGE_WIDTH, 5), 5u);
  }
}

TEST_F(Client, CountingTableSeesTheMemoryTablesCalls) {
  MemoryIOPut("page.cmp", CmpImage(100, 10, Pattern(10000)));
  DocHandle doc;
  ASSERT_EQ(Driver().New(doc.Out()), 0);
  const IOFns memory = MemoryIOTable();
  ASSERT_EQ(Driver().SetIO(doc, &memory), 0);
  SetTagText(Driver().Tags(doc), TAG_FILE_NAME, "page.cmp");
  SetTagValue(Driver().Tags(doc), TAG_OPEN_MODE, 0);
  // Built once the document holds the memory table, and before Open, so the first call is counted
  // too.
  CountingIO io(doc);
  CmpPage* page = nullptr;
  ASSERT_EQ(Driver().Open(doc), 0);
  ASSERT_EQ(Driver().PageOpen(doc, &page, 1, 0), 0);
  // The seek to the end gives 10016, the 10000 pattern bytes and 16 more. Two reads follow, each
  // from the start: 16 bytes, then a full 8192.
  EXPECT_TRUE(SameCalls(io.calls, {{IO_OPEN, 0, 0, 1, "page.cmp"},
                                   {IO_SEEK, 0, SEEK_FROM_END, 10016, ""},
                                   {IO_SEEK, 0, SEEK_FROM_START, 0, ""},
                                   {IO_READ, 0, 16, 16, ""},
                                   {IO_SEEK, 0, SEEK_FROM_START, 0, ""},
                                   {IO_READ, 0, 8192, 8192, ""}}));
  EXPECT_EQ(io.Count(IO_READ), 2u);
  EXPECT_EQ(io.Total(), 6u);
  // None of the six calls above is a close; freeing the document makes it, while io still counts.
  EXPECT_EQ(doc.Free(), 0);
  EXPECT_EQ(io.Count(IO_CLOSE), 1u);
}

}  // namespace
