// Reading a page through the entry table: block-wise reads to the end of the data,
// the I/O they cost, reset, direct tag reads between page reads, the reading tag set.
#include <algorithm>

#include "support/page_support.h"

namespace {

using namespace page_test;

// A tag of the page whose data lies in the document's file at offset; 0 when the tag
// library refuses it.
Tag AddTagInFile(CmpPage* page, uint32_t offset) {
  const Tag tag = TagCreate(33000, TYPE_LONG, TAG_FLAG_DATA_IN_FILE);
  if (TagListAdd(Driver().Tags(page), tag) != 0) return 0;
  TagSetValue(tag, offset);
  return tag;
}

// Files read in the table below: a made-up 20016-byte file (its bytes are not Group 4,
// which the driver never looks at) and the fixtures made from real coded data.
struct ReadFile {
  const char* name;  // fixture in tests/data, or "" for the 20016-byte file
  std::vector<uint32_t> blockReads;  // Read counts after the document open's 16
};

const ReadFile READ_FILES[] = {
    {"", {8192, 8192, 3632}},
    {"page_noise.cmp", {8192, 8192, 881}},
    {"page_row1.cmp", {94}},
    {"page_header_only.cmp", {16}},
};

// Request sizes: a byte, a block-crossing size, the block, more than the file, and a
// request far larger than any buffer the driver has.
const uint32_t REQUEST_SIZES[] = {1, 1000, 8192, 65536, 4u << 20};

class PageRead : public ::testing::Test {
 protected:
  void SetUp() override { FaultReset(); }
  void TearDown() override { FaultReset(); }

  // The file image: a fixture, or the 20016-byte file of 20000 pattern bytes.
  std::vector<uint8_t> Image(const std::string& name) {
    if (name.empty()) return CmpImage(1728, 2200, Pattern(20000));
    return ReadFileBytes(DataPath(name));
  }
  // A copy of image in the temporary folder, opened as a document with its page.
  DocHandle OpenPage(const std::vector<uint8_t>& image, CmpPage** page, std::unique_ptr<CountingIO>* io = nullptr) {
    const std::string path = dir_.Path("read.cmp");
    WriteFileBytes(path, image);
    DocHandle doc = NewDoc(path);
    if (io != nullptr) *io = std::make_unique<CountingIO>(doc);
    EXPECT_EQ(Driver().Open(doc), 0);
    EXPECT_EQ(Driver().PageOpen(doc, page, 1, 0), 0);
    return doc;
  }
  void Finish(DocHandle& doc) {
    EXPECT_EQ(Driver().Close(doc), 0);
    EXPECT_EQ(doc.Free(), 0);
  }
  TempDir dir_;
};

TEST_F(PageRead, EveryRequestSizeDeliversTheDataInBlocksOfOneReadEach) {
  for (const ReadFile& file : READ_FILES) {
    const std::vector<uint8_t> image = Image(file.name);
    const std::vector<uint8_t> data = DataOf(image);
    for (uint32_t request : REQUEST_SIZES) {
      SCOPED_TRACE(std::string(file.name) + " request " + std::to_string(request));
      CmpPage* page = nullptr;
      std::unique_ptr<CountingIO> io;
      DocHandle doc = OpenPage(image, &page, &io);
      ASSERT_NE(page, nullptr);
      const size_t seeksAtPageOpen = io->Count(IO_SEEK);

      int32_t last = 0;
      std::vector<uint8_t> got = ReadAll(page, request, &last);
      EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
      // The data's end shows as a short count, or as -1 when it fell on a request's end.
      if (last >= 0) {
        std::vector<uint8_t> more(request);
        EXPECT_EQ(Driver().PageRead(page, more.data(), request), -1);
      }
      EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
      uint8_t byte = 0;
      EXPECT_EQ(Driver().PageRead(page, &byte, 1), -1) << "the end stays the end";

      std::vector<uint32_t> reads;
      for (const IOCall& call : io->Of(IO_READ)) reads.push_back(call.arg);
      std::vector<uint32_t> expected = {CMP_HEADER_SIZE};
      expected.insert(expected.end(), file.blockReads.begin(), file.blockReads.end());
      EXPECT_EQ(reads, expected);
      EXPECT_EQ(io->Count(IO_SEEK), seeksAtPageOpen) << "sequential reading makes no Seek";
      Finish(doc);
    }
  }
}

TEST_F(PageRead, TwentyReadsOfAThousandThenEndOfData) {
  const std::vector<uint8_t> data = DataOf(Image(""));
  CmpPage* page = nullptr;
  DocHandle doc = OpenPage(Image(""), &page);
  std::vector<uint8_t> chunk(1000);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Driver().PageRead(page, chunk.data(), 1000), 1000) << "read " << i;
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), data.begin() + 1000 * i)) << "read " << i;
  }
  EXPECT_EQ(Driver().PageRead(page, chunk.data(), 1000), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
  Finish(doc);
}

TEST_F(PageRead, ShortCountAtTheEndThenEndOfDataAndZeroByteReads) {
  const std::vector<uint8_t> data = Pattern(30);
  CmpPage* page = nullptr;
  DocHandle doc = OpenPage(CmpImage(8, 8, data), &page);
  uint8_t buffer[100] = {};
  EXPECT_EQ(Driver().PageRead(page, buffer, 0), 0) << "a 0-byte read while data remain";
  EXPECT_EQ(Driver().PageRead(page, buffer, 20), 20);
  EXPECT_EQ(Driver().PageRead(page, buffer, 100), 10) << "10 bytes remained";
  EXPECT_TRUE(std::equal(buffer, buffer + 10, data.begin() + 20));
  EXPECT_EQ(Driver().PageRead(page, buffer, 100), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
  EXPECT_EQ(Driver().PageRead(page, buffer, 0), -1) << "a 0-byte read once the data ended";
  Finish(doc);
}

TEST_F(PageRead, HeaderOnlyFileOpensWithItsSizeAndNoData) {
  CmpPage* page = nullptr;
  DocHandle doc = OpenPage(Image("page_header_only.cmp"), &page);
  EXPECT_EQ(TagValue(Driver().Tags(page), TAG_IMAGE_WIDTH), 64u);
  EXPECT_EQ(TagValue(Driver().Tags(page), TAG_IMAGE_LENGTH), 32u);
  EXPECT_EQ(doc->buffered, 0);
  EXPECT_EQ(doc->endOfData, 1u);
  uint8_t byte = 0;
  EXPECT_EQ(Driver().PageRead(page, &byte, 1), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
  Finish(doc);
}

TEST_F(PageRead, ResetAfterTheFirstBlockReadsEveryByteAgain) {
  const std::vector<uint8_t> image = Image("page_noise.cmp");
  const std::vector<uint8_t> data = DataOf(image);
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = OpenPage(image, &page, &io);
  std::vector<uint8_t> first(10000);
  ASSERT_EQ(Driver().PageRead(page, first.data(), 10000), 10000);
  const size_t readsBefore = io->Count(IO_READ);

  EXPECT_EQ(Driver().PageReset(page), 0);
  EXPECT_EQ(TagValue(Driver().Tags(page), TAG_IMAGE_WIDTH), 256u);
  int32_t last = 0;
  EXPECT_TRUE(ReadAll(page, 4096, &last) == data);
  uint8_t byte = 0;
  EXPECT_EQ(Driver().PageRead(page, &byte, 1), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);

  // The reset positions the file to its start and reads the first block again.
  const std::vector<IOCall> seeks = io->Of(IO_SEEK);
  ASSERT_FALSE(seeks.empty());
  EXPECT_EQ(seeks.back().offset, 0);
  EXPECT_EQ(seeks.back().arg, SEEK_FROM_START);
  std::vector<IOCall> reads = io->Of(IO_READ);
  reads.erase(reads.begin(), reads.begin() + static_cast<long>(readsBefore));
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].arg, 8192u);
  Finish(doc);
}

TEST_F(PageRead, DirectTagReadBetweenPageReadsCostsOneSeekBack) {
  const std::vector<uint8_t> image = Image("page_noise.cmp");
  const std::vector<uint8_t> data = DataOf(image);
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = OpenPage(image, &page, &io);
  // A tag whose data lies in the file at offset 5000.
  const Tag inFile = AddTagInFile(page, 5000);
  ASSERT_NE(inFile, 0u);

  std::vector<uint8_t> got(100);
  ASSERT_EQ(Driver().PageRead(page, got.data(), 100), 100);
  const size_t callsBefore = io->calls.size();
  uint8_t tagBytes[8] = {};
  EXPECT_EQ(PageGetData(page, inFile, 10, TYPE_LONG, 4, tagBytes), 0);
  EXPECT_EQ(PageGetData(page, inFile, 14, TYPE_LONG, 4, tagBytes + 4), 0);
  EXPECT_TRUE(std::equal(tagBytes, tagBytes + 8, image.begin() + 5010));
  std::vector<IOCall> direct(io->calls.begin() + static_cast<long>(callsBefore), io->calls.end());
  // Seek 5010, Read 4; the second read needs no Seek.
  EXPECT_TRUE(SameCalls(direct, {{IO_SEEK, 5010, SEEK_FROM_START, ANY_RESULT, ""},
                                 {IO_READ, 0, 4, ANY_RESULT, ""},
                                 {IO_READ, 0, 4, ANY_RESULT, ""}}));

  // The page goes on with its buffered bytes, then one Seek back to the next block.
  int32_t last = 0;
  std::vector<uint8_t> rest = ReadAll(page, 1000, &last);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_TRUE(got == data);
  const std::vector<IOCall> seeks = io->Of(IO_SEEK);
  EXPECT_EQ(seeks.back().offset, static_cast<int32_t>(CMP_READ_BUFFER_SIZE));
  size_t seeksAfter = 0;
  for (size_t i = callsBefore + 3; i < io->calls.size(); ++i) seeksAfter += io->calls[i].op == IO_SEEK;
  EXPECT_EQ(seeksAfter, 1u);
  Finish(doc);
}

TEST_F(PageRead, TagDataNotInTheFileComesFromTheTagWithoutIO) {
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = OpenPage(Image("page_row1.cmp"), &page, &io);
  const Tag plain = TagCreate(33001, TYPE_ASCII, 0);
  ASSERT_EQ(TagListAdd(Driver().Tags(page), plain), 0);
  ASSERT_EQ(TagSetData(plain, 0, TYPE_ASCII, 0, "abc"), 0);
  const size_t callsBefore = io->calls.size();
  char viaDriver[8] = {};
  char direct[8] = {};
  EXPECT_EQ(PageGetData(page, plain, 0, TYPE_ASCII, 8, viaDriver),
            TagGetData(plain, 0, TYPE_ASCII, 8, direct));
  EXPECT_STREQ(viaDriver, "abc");
  EXPECT_EQ(PageGetData(page, plain, 9, TYPE_ASCII, 1, viaDriver),
            TagGetData(plain, 9, TYPE_ASCII, 1, direct))
      << "the tag library's failure comes back unchanged";
  EXPECT_EQ(io->calls.size(), callsBefore);
  EXPECT_EQ(Driver().Error(doc), 0);
  Finish(doc);
}

// A failing direct read: its code, recorded; the page reads on undisturbed.
TEST_F(PageRead, DirectTagReadFailures) {
  const struct {
    IOOp op;
    bool isShort;
    int32_t code;
    int32_t expected;
    int32_t positionAfter;  // -1: lost
  } cases[] = {
      {IO_SEEK, false, ERR_SYSTEM, ERR_SEEK, -1},
      {IO_READ, false, ERR_READ, ERR_READ, -1},
      {IO_READ, true, 0, ERR_SHORT_READ, 5010 + 4},
  };
  const std::vector<uint8_t> image = Image("page_noise.cmp");
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(IOOpName(row.op)) + " code " + std::to_string(row.expected));
    CmpPage* page = nullptr;
    std::unique_ptr<CountingIO> io;
    DocHandle doc = OpenPage(image, &page, &io);
    const Tag inFile = AddTagInFile(page, 5000);
    ASSERT_NE(inFile, 0u);
    if (row.isShort) {
      io->ShortRead(1, 2);
    } else {
      io->Fail(row.op, 1, row.code);
    }
    uint8_t bytes[4] = {};
    EXPECT_EQ(PageGetData(page, inFile, 10, TYPE_LONG, 4, bytes), row.expected);
    EXPECT_EQ(Driver().Error(doc), row.expected);
    EXPECT_EQ(doc->position, row.positionAfter);
    int32_t last = 0;
    EXPECT_TRUE(ReadAll(page, 3000, &last) == DataOf(image));
    Finish(doc);
  }
}

// A tag's offset and first byte that add up past 2^31 - 1, or wrap past 2^32, name no
// place a file position reaches: refused with ERR_SEEK, recorded, and no I/O made (a
// wrapped sum would read from the start of the file instead).
TEST_F(PageRead, DirectTagReadPastTheLargestPositionMakesNoIO) {
  const std::vector<uint8_t> image = Image("page_noise.cmp");
  const struct {
    uint32_t value, first;
  } cases[] = {{0xFFFFFFF0u, 0x20u}, {0xFFFFFFFFu, 1u}, {0x80000000u, 0u}, {0x7FFFFFFFu, 1u}};
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = OpenPage(image, &page, &io);
  const Tag inFile = AddTagInFile(page, 0);
  ASSERT_NE(inFile, 0u);
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.value) + " + " + std::to_string(row.first));
    TagSetValue(inFile, row.value);
    const int32_t position = doc->position;
    io->Reset();
    uint8_t bytes[4] = {};
    EXPECT_EQ(PageGetData(page, inFile, row.first, TYPE_LONG, 4, bytes), ERR_SEEK);
    EXPECT_EQ(Driver().Error(doc), ERR_SEEK);
    EXPECT_EQ(io->Total(), 0u) << "no I/O";
    EXPECT_EQ(doc->position, position);
  }
  int32_t last = 0;
  EXPECT_TRUE(ReadAll(page, 3000, &last) == DataOf(image)) << "the page reads on";
  Finish(doc);
}

// Requests that mix bytes already buffered, whole blocks and the file's last, short
// block. Whatever part of a request a block lands in, the data come in order, the file
// is read in the same blocks, and what a request leaves of a block is handed out by
// the next one without another Read.
TEST_F(PageRead, RequestsSpanningBufferedBytesWholeBlocksAndTheTail) {
  // 30016 bytes: the first block holds 8176 data bytes, then 8192, 8192 and 5440.
  const std::vector<uint8_t> image = CmpImage(1728, 2200, Pattern(30000));
  const std::vector<uint8_t> data = DataOf(image);
  const struct {
    const char* what;
    std::vector<uint32_t> requests;  // then the rest in requests of 1000
  } cases[] = {
      {"buffered bytes, two blocks, the tail", {100, 29900}},
      {"buffered bytes, a block, part of a block", {100, 20000}},
      {"one block per request", {8176, 8192, 8192, 5440}},
      {"the tail one byte short of the request's room", {100, 29899}},
      {"past the end", {100, 40000}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    CmpPage* page = nullptr;
    std::unique_ptr<CountingIO> io;
    DocHandle doc = OpenPage(image, &page, &io);
    const uint64_t seeksAtPageOpen = io->Count(IO_SEEK);
    std::vector<uint8_t> got;
    for (uint32_t request : row.requests) {
      std::vector<uint8_t> chunk(request, 0xEE);
      const uint32_t left = static_cast<uint32_t>(data.size() - got.size());
      const int32_t n = Driver().PageRead(page, chunk.data(), request);
      ASSERT_EQ(n, static_cast<int32_t>(std::min(request, left))) << "request " << request;
      EXPECT_EQ(std::count(chunk.begin() + n, chunk.end(), 0xEE), static_cast<std::ptrdiff_t>(request - n))
          << "nothing past the bytes handed out";
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    int32_t last = 0;
    const std::vector<uint8_t> rest = ReadAll(page, 1000, &last);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
    uint8_t byte = 0;
    EXPECT_EQ(Driver().PageRead(page, &byte, 1), -1);
    EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
    std::vector<uint32_t> reads;
    for (const IOCall& call : io->Of(IO_READ)) reads.push_back(call.arg);
    EXPECT_EQ(reads, (std::vector<uint32_t>{CMP_HEADER_SIZE, 8192, 8192, 8192, 5440}));
    EXPECT_EQ(io->Count(IO_SEEK), seeksAtPageOpen);
    Finish(doc);
  }
}

// A request that ends with a whole block leaves the buffer spent and the page position
// past that block: a direct tag read then costs one Seek back, a reset starts over.
TEST_F(PageRead, DirectTagReadAndResetAfterWholeBlocks) {
  const std::vector<uint8_t> image = CmpImage(1728, 2200, Pattern(30000));
  const std::vector<uint8_t> data = DataOf(image);
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = OpenPage(image, &page, &io);
  const Tag inFile = AddTagInFile(page, 5000);
  ASSERT_NE(inFile, 0u);
  std::vector<uint8_t> got(100 + 8076 + 2 * 8192);
  ASSERT_EQ(Driver().PageRead(page, got.data(), 100), 100);
  ASSERT_EQ(Driver().PageRead(page, got.data() + 100, 8076 + 2 * 8192), 8076 + 2 * 8192);
  EXPECT_EQ(page->pagePosition, static_cast<int32_t>(3 * CMP_READ_BUFFER_SIZE));
  uint8_t tagBytes[4] = {};
  EXPECT_EQ(PageGetData(page, inFile, 0, TYPE_LONG, 4, tagBytes), 0);
  EXPECT_TRUE(std::equal(tagBytes, tagBytes + 4, image.begin() + 5000));
  const size_t callsBefore = io->calls.size();
  int32_t last = 0;
  const std::vector<uint8_t> rest = ReadAll(page, 1000, &last);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_TRUE(got == data);
  const std::vector<IOCall> after(io->calls.begin() + static_cast<long>(callsBefore), io->calls.end());
  EXPECT_TRUE(SameCalls(after, {{IO_SEEK, 3 * CMP_READ_BUFFER_SIZE, SEEK_FROM_START, ANY_RESULT, ""},
                                {IO_READ, 0, 5440, ANY_RESULT, ""}}));

  EXPECT_EQ(Driver().PageReset(page), 0);
  EXPECT_TRUE(ReadAll(page, 65536, &last) == data);
  EXPECT_EQ(last, static_cast<int32_t>(data.size()));
  EXPECT_EQ(Driver().PageRead(page, tagBytes, 1), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
  Finish(doc);
}

// A block that cannot be had fails the read with its reason recorded; the page
// position stays, so the next read fetches that block again.
TEST_F(PageRead, FailedBlockFillIsReportedAndTriedAgain) {
  const struct {
    const char* what;
    IOOp op;
    bool isShort;
    int32_t expected;
  } cases[] = {
      {"Read fails", IO_READ, false, ERR_READ},
      {"Read gives 2 bytes", IO_READ, true, ERR_SHORT_READ},
      {"Seek back fails", IO_SEEK, false, ERR_SEEK},
  };
  const std::vector<uint8_t> image = Image("page_noise.cmp");
  const std::vector<uint8_t> data = DataOf(image);
  const uint32_t firstBlock = CMP_READ_BUFFER_SIZE - CMP_HEADER_SIZE;
  // The block is asked for by a request that takes part of it, and by one with room
  // for all of it, which reads it straight to the host's buffer.
  for (const auto& row : cases) for (uint32_t request : {1000u, 20000u}) {
    SCOPED_TRACE(std::string(row.what) + ", request " + std::to_string(request));
    CmpPage* page = nullptr;
    std::unique_ptr<CountingIO> io;
    DocHandle doc = OpenPage(image, &page, &io);
    std::vector<uint8_t> got(firstBlock);
    ASSERT_EQ(Driver().PageRead(page, got.data(), firstBlock), static_cast<int32_t>(firstBlock));
    if (row.op == IO_SEEK) {
      // A direct tag read moves the file, so the next block needs a Seek back.
      const Tag inFile = AddTagInFile(page, 0);
      ASSERT_NE(inFile, 0u);
      uint8_t bytes[4];
      ASSERT_EQ(PageGetData(page, inFile, 20, TYPE_LONG, 4, bytes), 0);
      io->Fail(IO_SEEK, 1, ERR_SYSTEM);
    } else if (row.isShort) {
      io->ShortRead(1, 2);
    } else {
      io->Fail(IO_READ, 1, ERR_READ);
    }
    std::vector<uint8_t> chunk(request);
    EXPECT_EQ(Driver().PageRead(page, chunk.data(), request), -1);
    EXPECT_EQ(Driver().Error(doc), row.expected);
    EXPECT_EQ(page->pagePosition, static_cast<int32_t>(CMP_READ_BUFFER_SIZE));
    int32_t last = 0;
    std::vector<uint8_t> rest = ReadAll(page, 1000, &last);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == data);
    Finish(doc);
  }
}

// A reset whose positioning fails does not read from wherever the file stands (here
// the second block holds bytes that look like a header, and would pass for the page),
// and the page reads nothing until a reset succeeds.
TEST_F(PageRead, ResetWithAFailedPositioningReadsNothing) {
  std::vector<uint8_t> data = Pattern(12000);
  const std::vector<uint8_t> lookalike = CmpImage(77, 88, {});
  std::copy(lookalike.begin(), lookalike.end(), data.begin() + (CMP_READ_BUFFER_SIZE - CMP_HEADER_SIZE));
  CmpPage* page = nullptr;
  std::unique_ptr<CountingIO> io;
  DocHandle doc = OpenPage(CmpImage(100, 100, data), &page, &io);
  uint8_t bytes[100];
  ASSERT_EQ(Driver().PageRead(page, bytes, 100), 100);
  io->Fail(IO_SEEK, 1, ERR_SYSTEM);
  EXPECT_EQ(Driver().PageReset(page), ERR_SEEK);
  EXPECT_EQ(TagValue(Driver().Tags(page), TAG_IMAGE_WIDTH), 100u);
  // Until a reset succeeds the page has no data to hand out, least of all its header.
  EXPECT_EQ(Driver().PageRead(page, bytes, 100), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_BAD_FORMAT);
  EXPECT_EQ(Driver().PageReset(page), 0);
  int32_t last = 0;
  EXPECT_TRUE(ReadAll(page, 5000, &last) == data);
  Finish(doc);
}

// A request is an unsigned count: one of 2^31 bytes or more is served as any large
// request, with every data byte there is, then the end of the data.
TEST_F(PageRead, CountsOfTwoToTheThirtyFirstAndAbove) {
  const std::vector<uint8_t> data = Pattern(20000);
  for (uint32_t count : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    CmpPage* page = nullptr;
    DocHandle doc = OpenPage(CmpImage(100, 100, data), &page);
    std::vector<uint8_t> buffer(data.size() + 16, 0xEE);
    EXPECT_EQ(Driver().PageRead(page, buffer.data(), count), 20000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    EXPECT_EQ(std::count(buffer.begin() + 20000, buffer.end(), 0xEE), 16) << "nothing past the data";
    EXPECT_EQ(Driver().PageRead(page, buffer.data(), count), -1);
    EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
    Finish(doc);
  }
}

// A document closed and opened again starts with an empty read buffer: a page opened
// for writing on the new file has nothing to hand out, least of all bytes of the old
// file or of memory no read ever filled.
TEST_F(PageRead, ReopenedDocumentHandsOutNothingItDidNotRead) {
  CmpPage* page = nullptr;
  DocHandle doc = OpenPage(CmpImage(100, 100, Pattern(20000)), &page);
  std::vector<uint8_t> bytes(1000, 0xEE);
  ASSERT_EQ(Driver().PageRead(page, bytes.data(), 1000), 1000);
  ASSERT_EQ(Driver().Close(doc), 0);
  const struct {
    const char* what;
    std::string name;
    uint32_t openMode;
  } cases[] = {
      {"a created file", dir_.Path("new.cmp"), OPEN_CREATE | OPEN_NO_EXISTING},
      {"an existing file", dir_.Path("read.cmp"), 2},
  };
  for (const auto& row : cases) {
    SetTagText(Driver().Tags(doc), TAG_FILE_NAME, row.name);
    SetTagValue(Driver().Tags(doc), TAG_OPEN_MODE, row.openMode);
    ASSERT_EQ(Driver().Open(doc), 0) << row.what;
    CmpPage* written = nullptr;
    ASSERT_EQ(Driver().PageOpen(doc, &written, 1, 1), 0) << row.what;
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    EXPECT_EQ(Driver().PageRead(written, bytes.data(), 1000), -1) << row.what;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xEE), 1000) << row.what << ": nothing handed out";
    ASSERT_EQ(Driver().Close(doc), 0);
  }
  Finish(doc);
}

// A reset that finds no valid header leaves the page with nothing to read: not the
// block the reset read, not the header of a written file, not what a later write adds,
// until a reset finds a header again.
TEST_F(PageRead, FailedResetReadsNothingUntilAResetSucceeds) {
  const std::vector<uint8_t> data = Pattern(3000);
  const std::vector<uint8_t> image = CmpImage(100, 100, data);
  CmpPage* page = nullptr;
  DocHandle doc = OpenPage(image, &page);
  uint8_t bytes[100];
  ASSERT_EQ(Driver().PageRead(page, bytes, 100), 100);
  std::vector<uint8_t> changed = image;
  changed[0] = 17;  // changed behind the driver's back
  WriteFileBytes(dir_.Path("read.cmp"), changed);
  EXPECT_EQ(Driver().PageReset(page), ERR_BAD_FORMAT);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Driver().PageRead(page, bytes, 100), -1) << attempt;
    EXPECT_EQ(Driver().Error(doc), ERR_BAD_FORMAT) << attempt;
  }
  WriteFileBytes(dir_.Path("read.cmp"), image);
  ASSERT_EQ(Driver().PageReset(page), 0);
  int32_t last = 0;
  EXPECT_TRUE(ReadAll(page, 1000, &last) == data);
  Finish(doc);

  // A page being written: its reset finds the written header, which is no header here.
  doc = NewDoc(dir_.Path("written.cmp"));
  ASSERT_EQ(Driver().Open(doc), 0);
  ASSERT_EQ(Driver().PageOpen(doc, &page, 1, 1), 0);
  ASSERT_EQ(Driver().PageWrite(page, data.data(), 3000), 3000);
  EXPECT_EQ(Driver().PageReset(page), ERR_BAD_FORMAT);
  memset(bytes, 0xEE, sizeof bytes);
  EXPECT_EQ(Driver().PageRead(page, bytes, 100), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_BAD_FORMAT);
  ASSERT_EQ(Driver().PageWrite(page, data.data(), 100), 100) << "writing goes on after the reset";
  EXPECT_EQ(Driver().PageRead(page, bytes, 100), -1);
  EXPECT_EQ(Driver().Error(doc), ERR_BAD_FORMAT);
  EXPECT_EQ(std::count(bytes, bytes + 100, 0xEE), 100) << "nothing handed out";
  Finish(doc);
}

TEST_F(PageRead, ReadingTagSetDescribesTheBilevelGroup4Page) {
  CmpPage* page = nullptr;
  DocHandle doc = OpenPage(Image("page_shapes.cmp"), &page);
  const TagList tags = Driver().Tags(page);
  ExpectPageTags(page, {
      {TAG_PHOTOMETRIC, 0, &CmpPage::photometric},   {TAG_BITS_PER_SAMPLE, 1, &CmpPage::bitsPerSample},
      {TAG_SAMPLES_PER_PIXEL, 1, &CmpPage::samplesPerPixel}, {TAG_FILL_ORDER, 2, &CmpPage::fillOrder},
      {TAG_IMAGE_WIDTH, 240, &CmpPage::imageWidth}, {TAG_IMAGE_LENGTH, 160, &CmpPage::imageLength},
      {TAG_COMPRESSION, 4, &CmpPage::compression},
  });
  EXPECT_EQ(TagListFind(tags, TAG_SOFTWARE), 0u);
  EXPECT_EQ(TagListFind(tags, TAG_COLOR_MAP), 0u);
  EXPECT_EQ(page->orientation, 0u);
  EXPECT_EQ(page->doc, doc);
  EXPECT_EQ(page->pagePosition, static_cast<int32_t>(ReadFileBytes(DataPath("page_shapes.cmp")).size()));
  Finish(doc);
}

}  // namespace
