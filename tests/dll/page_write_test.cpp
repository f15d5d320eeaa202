// Writing a page through the entry table: the 2048-byte header in front of the host's
// bytes, the Write calls that costs, rewrites after a reset or a failed record, and the
// orientation and sizes the header can and cannot carry.
#include <stdio.h>
#include <string.h>

#include "support/page_support.h"

namespace {

using namespace page_test;

// Indexes count from 0, so record 8 is bytes 1024 to 1151 and needs a file of at least 1152 bytes.
// A shorter file gives an empty string, which makes the comparison with a 128-byte expected record
// fail instead of reading past the end.
std::string Record(const std::vector<uint8_t>& file, size_t index) {
  if (file.size() < (index + 1) * 128) return std::string();
  return std::string(file.begin() + static_cast<long>(index * 128),
                     file.begin() + static_cast<long>((index + 1) * 128));
}

// A record's text followed by spaces to 128 bytes.
std::string Padded(const std::string& text) { return text + std::string(128 - text.size(), ' '); }

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// All pages of a test use the one name in path_, so a loop must end each round with Finish, which
// removes the file, before it calls CreatePage again.
class PageWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultReset();
    path_ = dir_.Path("written.cmp");
  }
  // A failed ASSERT can leave a test body with a fault still armed; clearing here keeps it from
  // reaching whatever runs next.
  void TearDown() override { FaultReset(); }
  // A created document with its page opened for writing; the page's size tags are set
  // when width is not 0.
  DocHandle CreatePage(CmpPage** page, uint32_t width, uint32_t length, std::unique_ptr<CountingIO>* io = nullptr) {
    DocHandle doc = NewDoc(path_);
    // The counter is attached before Open, so the write totals the tests expect also require that
    // opening the document and page writes nothing.
    if (io != nullptr) *io = std::make_unique<CountingIO>(doc);
    EXPECT_EQ(Driver().Open(doc), 0);
    EXPECT_EQ(Driver().PageOpen(doc, page, 1, 1), 0);
    // A width of 0 leaves both tags unset and ignores the length argument, so a length cannot be
    // given alone.
    if (width != 0) {
      SetTagValue(Driver().Tags(*page), TAG_IMAGE_WIDTH, width);
      SetTagValue(Driver().Tags(*page), TAG_IMAGE_LENGTH, length);
    }
    return doc;
  }
  // The bytes are read only after Close and Free, so a test compares what the finished document
  // left on disk. The handle is taken by reference because it is freed here; callers must not use
  // the document or page afterwards.
  std::vector<uint8_t> Finish(DocHandle& doc) {
    EXPECT_EQ(Driver().Close(doc), 0);
    EXPECT_EQ(doc.Free(), 0);
    // The next page of a table starts on a new file again.
    std::vector<uint8_t> file = ReadFileBytes(path_);
    std::remove(path_.c_str());
    return file;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(PageWrite, TwoWritesMakeTheHeaderAndTheDataInEighteenWrites) {
  const std::vector<uint8_t> data = Pattern(200);
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = CreatePage(&page, 1728, 2200, &io);
  EXPECT_EQ(Driver().PageWrite(page, data.data(), 100), 100);
  EXPECT_EQ(Driver().PageWrite(page, data.data() + 100, 100), 100);
  // Page positions include the header: 2048 + 200 = 2248. The document position is the same number
  // because this page starts at offset 0.
  EXPECT_EQ(page->pagePosition, 2248);
  EXPECT_EQ(doc->fileSize, 2248);
  EXPECT_EQ(doc->position, 2248);
  std::vector<uint32_t> writes;
  for (const IOCall& call : io->Of(IO_WRITE)) writes.push_back(call.arg);
  // The header goes out one record per Write call, 16 x 128 = 2048 bytes, and each host buffer
  // then goes out in a call of its own, which gives 16 + 2 = 18.
  std::vector<uint32_t> expected(16, 128);
  expected.push_back(100);
  expected.push_back(100);
  EXPECT_EQ(writes, expected);
  // The count is taken after the two real writes, so the comparison below covers only what the
  // 0-byte call adds.
  const size_t seeks = io->Count(IO_SEEK);
  EXPECT_EQ(Driver().PageWrite(page, data.data(), 0), 0);
  EXPECT_EQ(io->Count(IO_WRITE), 18u) << "a 0-byte write after the header calls no Write";
  EXPECT_EQ(io->Count(IO_SEEK), seeks) << "sequential writes make no Seek";

  const std::vector<uint8_t> file = Finish(doc);
  EXPECT_EQ(file, Concat(ReadFileBytes(DataPath("page_header_1728x2200.hdr")), data));
  EXPECT_EQ(Record(file, 8), Padded("rpelcnt: 001728,002200"));
  // Record 10 is not in this list; the whole-file comparison above still covers it.
  for (size_t blank : {9, 11, 12, 13, 14, 15}) EXPECT_EQ(Record(file, blank), Padded("")) << blank;
}

// The first PageWrite produces the header whatever its count, and a null buffer is accepted when
// the count is 0. No size tags are set here, so record 8 shows what the header uses without them.
TEST_F(PageWrite, ZeroByteFirstWriteLeavesTheHeaderAlone) {
  CmpPage* page = nullptr;
  DocHandle doc = CreatePage(&page, 0, 0);
  EXPECT_EQ(Driver().PageWrite(page, nullptr, 0), 0);
  EXPECT_EQ(page->pagePosition, 2048);
  const std::vector<uint8_t> file = Finish(doc);
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(Record(file, 0), Padded("srcdocid: NONE"));
  EXPECT_EQ(Record(file, 7), Padded("rorient: 000,000"));
  EXPECT_EQ(Record(file, 8), Padded("rpelcnt: 002544,000000")) << "the writing set's defaults";
}

TEST_F(PageWrite, WriteAfterResetWritesTheHeaderAgain) {
  const std::vector<uint8_t> first = Pattern(300);
  const std::vector<uint8_t> again(50, 0xA5);
  CmpPage* page = nullptr;
  DocHandle doc = CreatePage(&page, 1728, 2200);
  ASSERT_EQ(Driver().PageWrite(page, first.data(), 300), 300);
  // The reset returns ERR_BAD_FORMAT here, yet the page accepts writes from its start again, and
  // the next one lays down a new header.
  EXPECT_EQ(Driver().PageReset(page), ERR_BAD_FORMAT);
  // Only the width changes, so 002200 in the rewritten record 8 also shows that the length tag
  // outlived the reset.
  SetTagValue(Driver().Tags(page), TAG_IMAGE_WIDTH, 2544);
  ASSERT_EQ(Driver().PageWrite(page, again.data(), 50), 50);
  EXPECT_EQ(page->pagePosition, 2098);
  // The rewrite ends at 2048 + 50 = 2098, but the first pass reached 2048 + 300 = 2348. The 250
  // bytes between still hold first[50] to first[299], as the last check confirms.
  EXPECT_EQ(doc->fileSize, 2348) << "nothing lowers the file size";

  const std::vector<uint8_t> file = Finish(doc);
  ASSERT_EQ(file.size(), 2348u);
  EXPECT_EQ(Record(file, 8), Padded("rpelcnt: 002544,002200")) << "the header of the rewrite";
  EXPECT_TRUE(std::equal(again.begin(), again.end(), file.begin() + 2048));
  EXPECT_TRUE(std::equal(first.begin() + 50, first.end(), file.begin() + 2098));
}

TEST_F(PageWrite, FailedRecordThenTheNextWriteMakesAWholeHeader) {
  const std::vector<uint8_t> data = Pattern(64);
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = CreatePage(&page, 1728, 2200, &io);
  const LiveCounts before = Live();
  // The sixth Write is record 5 because records count from 0, so five records are already on disk
  // when the header fails.
  io->Fail(IO_WRITE, 6, ERR_DISK_FULL);  // record 5
  EXPECT_EQ(Driver().PageWrite(page, data.data(), 64), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_DISK_FULL);
  EXPECT_EQ(doc->position, -1);
  EXPECT_EQ(page->pagePosition, 0);
  EXPECT_EQ(io->Count(IO_WRITE), 6u) << "the host's bytes are not written after a failed header";
  EXPECT_EQ(Live(), before) << "both working blocks given back";

  EXPECT_EQ(Driver().PageWrite(page, data.data(), 64), 64);
  // The retry starts at record 0 and does not resume at record 5: 6 calls from the failed attempt,
  // 16 records and 1 data write make 23.
  EXPECT_EQ(io->Count(IO_WRITE), 6u + 16 + 1);
  const std::vector<IOCall> seeks = io->Of(IO_SEEK);
  ASSERT_FALSE(seeks.empty());
  EXPECT_EQ(seeks.back().offset, 0) << "the lost position is found again at 0";
  EXPECT_EQ(Finish(doc), Concat(ReadFileBytes(DataPath("page_header_1728x2200.hdr")), data));
}

TEST_F(PageWrite, FailedDataWriteKeepsThePagePosition) {
  const std::vector<uint8_t> data = Pattern(64);
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = CreatePage(&page, 1728, 2200, &io);
  ASSERT_EQ(Driver().PageWrite(page, data.data(), 32), 32);
  // The fault count starts when it is armed: 17 writes have already gone through, and 1 means the
  // very next one.
  io->Fail(IO_WRITE, 1, ERR_WRITE);
  EXPECT_EQ(Driver().PageWrite(page, data.data() + 32, 32), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_WRITE);
  EXPECT_EQ(page->pagePosition, 2048 + 32);
  // The failed write lost the document position, so the next PageWrite has to seek first, and that
  // seek is made to fail. Error then gives ERR_SEEK, not the injected ERR_SYSTEM, whereas a failed
  // write reports its injected code unchanged.
  io->Fail(IO_SEEK, 1, ERR_SYSTEM);
  EXPECT_EQ(Driver().PageWrite(page, data.data() + 32, 32), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_SEEK);
  EXPECT_EQ(doc->position, -1);
  // The same 32 bytes are sent for the third time and must land at offset 2080, straight after the
  // first 32. The whole-file comparison would show a gap or a repeat.
  EXPECT_EQ(Driver().PageWrite(page, data.data() + 32, 32), 32);
  EXPECT_EQ(Finish(doc), Concat(ReadFileBytes(DataPath("page_header_1728x2200.hdr")), data));
}

// The Orientation tag a host puts in the page's list before the first write gives the
// rotation in record 7; with none the page is upright.
TEST_F(PageWrite, OrientationCodesGiveTheirRotation) {
  // Codes 1 to 8 map to quarter turns, with 5 to 8 repeating 1 to 4. Other codes are written as
  // the number itself in three characters, sign included, so 45 becomes 045 and -5 becomes -05.
  const struct {
    bool hasTag;
    uint32_t code;
    const char* rotation;
  } rows[] = {
      {false, 0, "000"}, {true, 1, "000"}, {true, 2, "090"}, {true, 3, "180"},
      {true, 4, "270"},  {true, 5, "000"}, {true, 6, "090"}, {true, 7, "180"},
      {true, 8, "270"},  {true, 45, "045"}, {true, 0, "000"}, {true, 999, "999"},
      {true, static_cast<uint32_t>(-5), "-05"}, {true, static_cast<uint32_t>(-99), "-99"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rotation);
    CmpPage* page = nullptr;
    DocHandle doc = CreatePage(&page, 1728, 2200);
    if (row.hasTag) {
      const Tag orientation = TagCreate(TAG_ORIENTATION, TYPE_SHORT, 0);
      ASSERT_EQ(TagListAdd(Driver().Tags(page), orientation), 0);
      // The value is set after the tag has joined the list, so the expected rotation depends on
      // the list holding this same tag.
      TagSetValue(orientation, row.code);
    }
    ASSERT_EQ(Driver().PageWrite(page, "x", 1), 1);
    EXPECT_EQ(page->orientation, TagListFind(Driver().Tags(page), TAG_ORIENTATION));
    EXPECT_EQ(Record(Finish(doc), 7), Padded(std::string("rorient: 000,") + row.rotation));
  }
}

// Each header written takes the Orientation tag the page's list holds at that moment:
// one added after a reset counts for the header the next write makes.
TEST_F(PageWrite, EachHeaderTakesTheOrientationTagTheListHoldsThen) {
  CmpPage* page = nullptr;
  DocHandle doc = CreatePage(&page, 1728, 2200);
  // A failed ASSERT_EQ returns from this lambda only, not from the test, and it needs the lambda
  // to return void.
  auto addOrientation = [&](uint32_t code) {
    const Tag tag = TagCreate(TAG_ORIENTATION, TYPE_SHORT, 0);
    ASSERT_EQ(TagListAdd(Driver().Tags(page), tag), 0);
    TagSetValue(tag, code);
  };
  addOrientation(2);
  ASSERT_EQ(Driver().PageWrite(page, "x", 1), 1);
  EXPECT_EQ(Driver().PageReset(page), ERR_BAD_FORMAT);
  // Code 2 would give 090 and code 4 gives 270, so record 7 tells which of the two tags the second
  // header used.
  addOrientation(4);
  ASSERT_EQ(Driver().PageWrite(page, "y", 1), 1);
  EXPECT_EQ(Record(Finish(doc), 7), Padded("rorient: 000,270"));
}

// A tag value the header needs and the tag library cannot give would make a header
// with a wrong field (width or length 000000): the write fails with the library's
// code, writes nothing, and the next write makes the whole header.
TEST_F(PageWrite, TagLibraryFailureWhileTheHeaderIsMadeWritesNothing) {
  const int32_t code = -7777;
  // The header reads the orientation, then the width, then the length.
  for (uint32_t nth : {1u, 2u, 3u}) {
    SCOPED_TRACE(nth);
    CmpPage* page = nullptr;
    std::unique_ptr<CountingIO> io;
    DocHandle doc = CreatePage(&page, 1728, 2200, &io);
    const Tag orientation = TagCreate(TAG_ORIENTATION, TYPE_SHORT, 0);
    ASSERT_EQ(TagListAdd(Driver().Tags(page), orientation), 0);
    TagSetValue(orientation, 3);
    // Taken after the setup, so a difference can come only from what the failing PageWrite leaves
    // behind.
    const LiveCounts before = Live();
    // With nth at 3 two values have already been read, and still no Write is expected: all three
    // must be in hand before the first record goes out.
    TagTestFailCall(TAG_ORD_GET_VALUE, nth, code);
    EXPECT_EQ(Driver().PageWrite(page, "abcd", 4), -1);
    // Disarms the failure so that the retry below can read its tags.
    TagTestFailCall(TAG_ORD_GET_VALUE, 0, 0);
    EXPECT_EQ(Driver().Error(doc), code);
    EXPECT_EQ(io->Count(IO_WRITE), 0u) << "nothing written";
    EXPECT_EQ(page->pagePosition, 0);
    EXPECT_EQ(Live(), before);
    EXPECT_EQ(Driver().PageWrite(page, "abcd", 4), 4);
    const std::vector<uint8_t> file = Finish(doc);
    EXPECT_EQ(Record(file, 7), Padded("rorient: 000,180"));
    EXPECT_EQ(Record(file, 8), Padded("rpelcnt: 001728,002200"));
    EXPECT_EQ(file.size(), 2052u);
  }
}

// Sizes and rotations as far as their fields reach are written; beyond, the first write
// is refused with ERR_BAD_FORMAT and nothing reaches the file.
TEST_F(PageWrite, ValuesMustFitTheirFields) {
  // Width and length have six characters each and the rotation three, with a minus sign using one
  // of them. So -99999 fits and -100000 does not, and 1000 or -100 is too long for a rotation.
  // INT32_MIN is a case of its own because its positive counterpart does not fit in 32 bits.
  const struct {
    int32_t width;
    int32_t length;
    uint32_t orientation;
    const char* record8;  // null: refused
  } rows[] = {
      {999999, 999999, 1, "rpelcnt: 999999,999999"},
      {-99999, -1, 1, "rpelcnt: -99999,-00001"},
      {1000000, 10, 1, nullptr},
      {10, 1000000, 1, nullptr},
      {-100000, 10, 1, nullptr},
      {10, -100000, 1, nullptr},
      {INT32_MIN, 10, 1, nullptr},
      {10, 10, 1000, nullptr},
      {10, 10, static_cast<uint32_t>(-100), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.length) + " orientation " +
                 std::to_string(row.orientation));
    CmpPage* page = nullptr;
    std::unique_ptr<CountingIO> io;
    // Negative sizes travel through the unsigned tag value with their bits unchanged, and the
    // header is expected to print them as signed: -1 becomes -00001, not 4294967295.
    DocHandle doc = CreatePage(&page, static_cast<uint32_t>(row.width), static_cast<uint32_t>(row.length),
                             &io);
    const Tag orientation = TagCreate(TAG_ORIENTATION, TYPE_LONG, 0);
    ASSERT_EQ(TagListAdd(Driver().Tags(page), orientation), 0);
    TagSetValue(orientation, row.orientation);
    const LiveCounts before = Live();
    if (row.record8 == nullptr) {
      EXPECT_EQ(Driver().PageWrite(page, "x", 1), -1);
      EXPECT_EQ(Driver().Error(doc), ERR_BAD_FORMAT);
      EXPECT_EQ(io->Count(IO_WRITE), 0u);
      EXPECT_EQ(page->pagePosition, 0);
      EXPECT_EQ(Live(), before);
      EXPECT_TRUE(Finish(doc).empty());
    } else {
      EXPECT_EQ(Driver().PageWrite(page, "x", 1), 1);
      EXPECT_EQ(Record(Finish(doc), 8), Padded(row.record8));
    }
  }
}

TEST_F(PageWrite, NoMemoryForTheWorkingBlocks) {
  // Making the header takes two working blocks. Failing the second is the harder case, since the
  // first is then already held and must be given back for the live counts to match.
  for (uint32_t nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    CmpPage* page = nullptr;
    std::unique_ptr<CountingIO> io;
    DocHandle doc = CreatePage(&page, 1728, 2200, &io);
    const LiveCounts before = Live();
    // Armed only after the page is open, so nth counts the allocations PageWrite makes and not
    // those of the setup.
    FaultFailAllocation(nth);
    EXPECT_EQ(Driver().PageWrite(page, "abcd", 4), -1);
    EXPECT_EQ(Driver().Error(doc), ERR_NO_MEMORY);
    EXPECT_EQ(io->Count(IO_WRITE), 0u);
    EXPECT_EQ(Live(), before);
    FaultReset();
    EXPECT_EQ(Driver().PageWrite(page, "abcd", 4), 4);
    EXPECT_EQ(Finish(doc).size(), 2052u);
  }
}

// Both requests are refused before the header is started, which is why not even a seek is counted.
// 0x80000000 is 2147483648, one more than a signed 32-bit position can hold, and it must be
// rejected before the tiny buffer is read.
TEST_F(PageWrite, RequestsThatCannotBeHonouredWriteNothing) {
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = CreatePage(&page, 1728, 2200, &io);
  EXPECT_EQ(Driver().PageWrite(page, nullptr, 10), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_INVALID_ARG);
  // A count whose end lies past the largest file position cannot be reported back.
  EXPECT_EQ(Driver().PageWrite(page, "x", 0x80000000u), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_INVALID_ARG);
  EXPECT_EQ(io->Count(IO_WRITE) + io->Count(IO_SEEK), 0u);
  EXPECT_TRUE(Finish(doc).empty());
}

}  // namespace
