// Document open and close through the entry table: the header check, the open modes,
// page counting, and every failure on the way releasing what it took.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "standins/taglib/taglib_test.h"
#include "support/driver_host.h"
#include "support/faults.h"
#include "support/word_size.h"

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> PAGE_DATA(40, 0x5A);

// A new document whose FileName and OpenMode are set.
DocHandle NewDoc(const std::string& name, uint32_t openMode) {
  DocHandle doc;
  EXPECT_EQ(Driver().New(doc.Out()), 0);
  SetTagText(Driver().Tags(doc), TAG_FILE_NAME, name);
  SetTagValue(Driver().Tags(doc), TAG_OPEN_MODE, openMode);
  return doc;
}

TEST(DocumentOpen, HeaderCheck) {
  auto header = [](uint32_t width, uint32_t length) { return CmpImage(width, length, PAGE_DATA); };
  std::vector<uint8_t> written(2048, ' ');
  memcpy(written.data(), "srcdocid: NONE", 14);
  std::vector<uint8_t> byte0 = header(100, 100), byte1 = header(100, 100);
  byte0[0] = 17;
  byte1[1] = 1;
  std::vector<uint8_t> short15 = header(100, 100);
  short15.resize(15);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t result;
  } cases[] = {
      {"15 bytes", short15, ERR_BAD_FORMAT},
      {"header only", CmpImage(100, 100, {}), 0},
      {"width 0", header(0, 100), ERR_BAD_FORMAT},
      {"width 1", header(1, 100), 0},
      {"width 32000", header(32000, 100), 0},
      {"width 32001", header(32001, 100), ERR_BAD_FORMAT},
      {"length 0", header(100, 0), ERR_BAD_FORMAT},
      {"length 32000", header(100, 32000), 0},
      {"length 32001", header(100, 32001), ERR_BAD_FORMAT},
      {"byte 0 not 16", byte0, ERR_BAD_FORMAT},
      {"byte 1 not 0", byte1, ERR_BAD_FORMAT},
      {"a file this driver wrote", written, ERR_BAD_FORMAT},
      {"empty", {}, ERR_BAD_FORMAT},
  };
  TempDir dir;
  for (const auto& row : cases) {
    const std::string path = dir.Path("doc.cmp");
    WriteFileBytes(path, row.bytes);
    DocHandle doc = NewDoc(path, CMP_DEFAULT_OPEN_MODE);
    EXPECT_EQ(Driver().Open(doc), row.result) << row.what;
    EXPECT_EQ(Driver().Error(doc), row.result) << row.what;
    if (row.result == 0) {
      EXPECT_EQ(Driver().PageCount(doc), 1) << row.what;
    }
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(ReadFileBytes(path), row.bytes) << row.what << ": the file is left untouched";
  }
}

TEST(DocumentOpen, ExistingFileCallSequence) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  WriteFileBytes(path, CmpImage(1728, 2200, PAGE_DATA));
  DocHandle doc = NewDoc(path, CMP_DEFAULT_OPEN_MODE);
  SetTagValue(Driver().Tags(doc), TAG_FILE_FORMAT, 7);  // not looked at for an existing file
  {
    CountingIO io(doc);
    ASSERT_EQ(Driver().Open(doc), 0);
    // The open mode with the create bits cleared; size by a seek to the end; the
    // header; back to the start after it.
    EXPECT_TRUE(SameCalls(io.calls, {{IO_OPEN, 0, 2, ANY_RESULT, path},
                                     {IO_SEEK, 0, SEEK_FROM_END, 56, ""},
                                     {IO_SEEK, 0, SEEK_FROM_START, ANY_RESULT, ""},
                                     {IO_READ, 0, 16, ANY_RESULT, ""},
                                     {IO_SEEK, 0, SEEK_FROM_START, ANY_RESULT, ""}}));
    EXPECT_EQ(TagValue(Driver().Tags(doc), TAG_FILE_FORMAT), CMP_FORMAT);
    EXPECT_EQ(Driver().PageCount(doc), 1);
    EXPECT_EQ(Driver().Close(doc), 0);
    EXPECT_EQ(io.Count(IO_CLOSE), 1u);
    EXPECT_EQ(Driver().Close(doc), 0);
    EXPECT_EQ(io.Count(IO_CLOSE), 1u) << "a second close closes nothing";
  }
  EXPECT_EQ(doc.Free(), 0);
}

TEST(DocumentOpen, OpenModes) {
  TempDir dir;
  const std::string path = dir.Path("new.cmp");
  const struct {
    const char* what;
    uint32_t mode;
    uint32_t format;
    int32_t result;
    size_t opens;
    size_t creates;
    int32_t pages;
  } cases[] = {
      {"create at once", OPEN_CREATE | OPEN_NO_EXISTING, CMP_FORMAT, 0, 0, 1, 0},
      {"no existing, no create", OPEN_NO_EXISTING, CMP_FORMAT, ERR_OPEN, 0, 0, 1},
      {"create after a failed open", OPEN_CREATE | 2, CMP_FORMAT, 0, 1, 1, 0},
      {"create needs this format", OPEN_CREATE | 2, 0x50000, ERR_BAD_FORMAT, 1, 0, 1},
      {"missing file, no create", 2, CMP_FORMAT, ERR_OPEN, 1, 0, 1},
  };
  for (const auto& row : cases) {
    std::error_code error;
    fs::remove(path, error);
    DocHandle doc = NewDoc(path, row.mode);
    SetTagValue(Driver().Tags(doc), TAG_FILE_FORMAT, row.format);
    CountingIO io(doc);
    EXPECT_EQ(Driver().Open(doc), row.result) << row.what;
    EXPECT_EQ(Driver().Error(doc), row.result) << row.what;
    EXPECT_EQ(io.Count(IO_OPEN), row.opens) << row.what;
    EXPECT_EQ(io.Count(IO_CREATE), row.creates) << row.what;
    EXPECT_EQ(io.calls.size(), row.opens + row.creates) << row.what << ": nothing else reaches the file";
    // The counting table is not the driver's own: its Create gets mode 0 either way.
    if (row.creates) {
      EXPECT_EQ(io.Of(IO_CREATE)[0].arg, 0u) << row.what;
    }
    EXPECT_EQ(Driver().PageCount(doc), row.pages) << row.what;
    EXPECT_EQ(fs::exists(path), row.creates == 1) << row.what;
    EXPECT_EQ(doc.Free(), 0);
  }
}

// The tag library calls of an open of an existing file: the name's data, and the tags
// found by number (2329, FileName, OpenMode, FileFormat, IOSignature, BaseUrl, and
// FileFormat again to set it). On the 32-bit build the BaseUrl tag's value is all the
// open reads of it; elsewhere its text is asked for too, an address not fitting a value.
TEST(DocumentOpen, TagLibraryCallsOfTheOpen) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  WriteFileBytes(path, CmpImage(10, 10, PAGE_DATA));
  DocHandle doc = NewDoc(path, 0);
  TagTestReset();
  EXPECT_EQ(Driver().Open(doc), 0);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_GET_DATA), ADDRESS_FITS_TAG ? 1u : 2u);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_LIST_FIND), ADDRESS_FITS_TAG ? 7u : 8u);
  EXPECT_EQ(TagTestCallCount(TAG_ORD_GET_VALUE), 5u);
  TagTestReset();
  EXPECT_EQ(doc.Free(), 0);
}

// What Open and Create receive, recorded by a table that only records: the name, modArg
// 0, the IOSignature value, the BaseUrl value and the mode.
struct OpenCall {
  std::string name;
  uint32_t modArg, third;
  const char* base;
  uint32_t fourth, mode;
};
std::vector<OpenCall> Opens, Creates;

FileHandle VIV_API RecordOpen(const char* name, uint32_t modArg, uint32_t third, const char* base,
                              uint32_t mode) {
  Opens.push_back({name, modArg, third, base, 0, mode});
  return ERR_OPEN;
}

FileHandle VIV_API RecordCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth,
                                uint32_t mode) {
  Creates.push_back({name, modArg, third, nullptr, fourth, mode});
  return ERR_CREATE;
}

TEST(DocumentOpen, OpenAndCreateReceiveTheDocumentTags) {
  static const char base[] = "http://127.0.0.1/base/";
  static const char emptyBase[] = "";
  // The BaseUrl tag holds the address of a text, which only a 32-bit address fits.
  const uint32_t baseValue = AddressTag(base);
  DocHandle doc = NewDoc("doc.cmp", CMP_DEFAULT_OPEN_MODE);
  SetTagValue(Driver().Tags(doc), TAG_IO_SIGNATURE, 0x13572468);
  SetTagValue(Driver().Tags(doc), TAG_BASE_URL, baseValue);
  IOFns fns{};
  ASSERT_EQ(Driver().GetIO(doc, &fns), 0);
  fns.Open = RecordOpen;
  fns.Create = RecordCreate;
  ASSERT_EQ(Driver().SetIO(doc, &fns), 0);
  Opens.clear();
  Creates.clear();
  // A name read against a base URL is never created, whatever table would serve the
  // create; with an empty base the create follows the failed open.
  EXPECT_EQ(Driver().Open(doc), ADDRESS_FITS_TAG ? ERR_ACCESS : ERR_CREATE);
  ASSERT_EQ(Opens.size(), 1u);
  uint32_t createdBase = baseValue;
  if (ADDRESS_FITS_TAG) {
    EXPECT_EQ(Creates.size(), 0u);
    createdBase = AddressTag(emptyBase);
    SetTagValue(Driver().Tags(doc), TAG_BASE_URL, createdBase);
    EXPECT_EQ(Driver().Open(doc), ERR_CREATE);
  }
  ASSERT_EQ(Creates.size(), 1u);
  const OpenCall& open = Opens[0];
  const OpenCall& create = Creates[0];
  EXPECT_EQ(open.name, "doc.cmp");
  EXPECT_EQ(open.modArg, 0u);
  EXPECT_EQ(open.third, 0x13572468u);
  EXPECT_EQ(open.base, ADDRESS_FITS_TAG ? base : nullptr);
  EXPECT_EQ(open.mode, 2u);
  EXPECT_EQ(create.name, "doc.cmp");
  EXPECT_EQ(create.modArg, 0u);
  EXPECT_EQ(create.third, 0x13572468u);
  EXPECT_EQ(create.fourth, createdBase);
  EXPECT_EQ(create.mode, 0u) << "a host's table decides for itself whether to replace a file";
  EXPECT_EQ(doc.Free(), 0);
}

// The share bits of the open mode against a second document on the same file: one
// that reads, and one that writes (its file is opened for reading and reopened with
// write access at the first write).
TEST(DocumentOpen, ShareModesAgainstASecondReaderAndWriter) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  const struct {
    uint32_t share;
    int32_t reader;      // the second reader's open
    int32_t writerOpen;  // the second writer's open
    int32_t writerError; // the second writer's first write: 0 written, or its error
  } rows[] = {
      {0x00, 0, 0, 0},
      {0x10, ERR_OPEN, ERR_OPEN, 0},
      {0x20, 0, 0, ERR_WRITE},
      {0x30, ERR_OPEN, ERR_OPEN, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.share);
    WriteFileBytes(path, CmpImage(10, 10, PAGE_DATA));
    DocHandle first = NewDoc(path, 2 | row.share);
    ASSERT_EQ(Driver().Open(first), 0);
    DocHandle reader = NewDoc(path, 0);
    EXPECT_EQ(Driver().Open(reader), row.reader);
    EXPECT_EQ(reader.Free(), 0);
    DocHandle writer = NewDoc(path, 2);
    EXPECT_EQ(Driver().Open(writer), row.writerOpen);
    if (row.writerOpen == 0) {
      CmpPage* page = nullptr;
      ASSERT_EQ(Driver().PageOpen(writer, &page, 1, 1), 0);
      EXPECT_EQ(Driver().PageWrite(page, "x", 1), row.writerError == 0 ? 1 : -1);
      if (row.writerError != 0) {
        EXPECT_EQ(Driver().Error(writer), row.writerError);
      }
    }
    EXPECT_EQ(writer.Free(), 0);
    EXPECT_EQ(first.Free(), 0);
  }
}

// An open of an existing file through the driver's own table that fails for any
// reason (memory, the system) must not fall through to a create that replaces the
// file: with the default mode the driver asks its own Create for a new file, and the
// document's file stays byte for byte what it was.
TEST(DocumentOpen, AFailedOpenNeverReplacesTheFile) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  const std::vector<uint8_t> image = CmpImage(1728, 2200, std::vector<uint8_t>(6814, 0xA5));
  enum Fault { ALLOCATION, SYSTEM_ERROR_8 };
  for (Fault fault : {ALLOCATION, SYSTEM_ERROR_8}) {
    WriteFileBytes(path, image);
    DocHandle doc = NewDoc(path, CMP_DEFAULT_OPEN_MODE);
    FaultReset();
    if (fault == ALLOCATION) FaultFailAllocation(2);  // the read buffer, then the file record
    if (fault == SYSTEM_ERROR_8) FaultFailFileOp(FAULT_CREATE, 1, 8);
    const int32_t result = Driver().Open(doc);
    FaultReset();
    EXPECT_EQ(result, ERR_CREATE) << fault << ": the create found the file there";
    EXPECT_EQ(Driver().Error(doc), result) << fault;
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(ReadFileBytes(path), image) << fault << ": the existing file is untouched";
  }
  // Asked for explicitly, the create replaces the file at once.
  WriteFileBytes(path, image);
  DocHandle doc = NewDoc(path, OPEN_CREATE | OPEN_NO_EXISTING);
  EXPECT_EQ(Driver().Open(doc), 0);
  EXPECT_EQ(doc.Free(), 0);
  EXPECT_TRUE(ReadFileBytes(path).empty()) << "0x30000 replaces the file";
}

// A close that fails still ends the document's hold on its file: the file record is
// released, and DocClose reports the close's code instead of success.
TEST(DocumentOpen, FailedCloseIsReportedAndReleasesTheRecord) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  WriteFileBytes(path, CmpImage(10, 10, PAGE_DATA));
  FaultReset();
  const int32_t live = FaultLiveBlocks();
  enum Fault { SYSTEM_CLOSE, TABLE_CLOSE };
  for (Fault fault : {SYSTEM_CLOSE, TABLE_CLOSE}) {
    DocHandle doc = NewDoc(path, 2);
    CountingIO io(doc);
    ASSERT_EQ(Driver().Open(doc), 0);
    if (fault == SYSTEM_CLOSE) FaultFailFileOp(FAULT_CLOSE, 1, 31);
    if (fault == TABLE_CLOSE) io.Fail(IO_CLOSE, 1, -9999);
    const int32_t expected = fault == SYSTEM_CLOSE ? ERR_CLOSE : -9999;
    EXPECT_EQ(Driver().Close(doc), expected) << fault;
    EXPECT_EQ(Driver().Error(doc), expected) << fault;
    FaultReset();
    EXPECT_EQ(Driver().Close(doc), 0) << fault << ": nothing left to close";
    EXPECT_EQ(io.Count(IO_CLOSE), 1u) << fault;
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(FaultLiveBlocks(), live) << fault << ": the file record is released";
  }
}

TEST(DocumentOpen, RefusalTagStopsBeforeAnything) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  WriteFileBytes(path, CmpImage(10, 10, PAGE_DATA));
  DocHandle doc = NewDoc(path, 2);
  TagList tags = Driver().Tags(doc);
  ASSERT_EQ(TagListAdd(tags, TagCreate(TAG_DOC_REFUSE, TYPE_LONG, 0)), 0);
  SetTagValue(tags, TAG_DOC_REFUSE, 0);
  EXPECT_EQ(Driver().Open(doc), 0) << "a zero value refuses nothing";
  Driver().Close(doc);
  SetTagText(tags, TAG_FILE_NAME, dir.Path("missing.cmp"));
  EXPECT_EQ(Driver().Open(doc), ERR_OPEN);
  SetTagValue(tags, TAG_DOC_REFUSE, 1);
  CountingIO io(doc);
  EXPECT_EQ(Driver().Open(doc), ERR_BAD_FORMAT);
  EXPECT_EQ(Driver().Error(doc), ERR_OPEN) << "the last error is not touched";
  EXPECT_TRUE(io.calls.empty());
  EXPECT_EQ(doc.Free(), 0);
}

// Which copy of a cut text the tag library in use makes: the same tests run against
// the library that leaves the cut text unterminated and one that ends it in the count.
TEST(TagLibraryCopy, CutTextIsTheOneThisRunExpects) {
  const char* variant = getenv("VIV_TAGLIB_VARIANT");
  const bool endsInCount = variant != nullptr && strcmp(variant, "cut_in_count") == 0;
  TagList list = 0;
  ASSERT_EQ(TagListCreate(&list), 0);
  const Tag tag = TagCreate(TAG_FILE_NAME, TYPE_ASCII, 0);
  ASSERT_EQ(TagListAdd(list, tag), 0);
  ASSERT_EQ(TagSetData(tag, 0, TYPE_ASCII, 0, "abcdef"), 0);
  char copy[5] = {'-', '-', '-', '-', '-'};
  ASSERT_EQ(TagGetData(tag, 0, TYPE_ASCII, 4, copy), 0);
  EXPECT_EQ(std::string(copy, 5), endsInCount ? std::string("abc\0-", 5) : std::string("abcd-"));
  TagListFree(list);
}

// A name of more than 260 characters is refused whatever the tag library does with
// a text it cuts.
TEST(DocumentOpen, FileNameIsRefusedRatherThanCut) {
  TempDir dir;
  for (size_t length : {259u, 260u, 261u, 262u, 400u}) {
    const std::string name = "/" + std::string(length - 1, 'n');
    DocHandle doc = NewDoc(name, 2);
    CountingIO io(doc);
    EXPECT_EQ(Driver().Open(doc), ERR_OPEN) << length;
    if (length <= 260) {
      ASSERT_EQ(io.Count(IO_OPEN), 1u) << "a name of 260 characters fits with its zero";
      EXPECT_EQ(io.Of(IO_OPEN)[0].name, name);
    } else {
      EXPECT_EQ(io.Count(IO_OPEN), 0u) << length << ": too long, never cut";
    }
    EXPECT_EQ(doc.Free(), 0);
  }
}

TEST(DocumentOpen, PageOperationsOfTheDocument) {
  DocHandle doc;
  ASSERT_EQ(Driver().New(doc.Out()), 0);
  auto check = Driver().Entry<VivEreDocPageCheckFn>(SLOT_DOC_PAGE_CHECK);
  uint32_t out = 0;
  EXPECT_EQ(check(doc, 99, &out), 1);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(check(doc, 0, nullptr), 1);
  EXPECT_EQ(Driver().Entry<VivEreDocPageMoveFn>(SLOT_DOC_PAGE_MOVE)(doc, 1, 2, 3), 0);
  EXPECT_EQ(Driver().Entry<VivEreDocPageDeleteFn>(SLOT_DOC_PAGE_DELETE)(doc, 1, 2), 0);
  EXPECT_EQ(doc.Free(), 0);
}

TEST(DocumentOpen, SecondOpenWithAFileOpenIsRefused) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  WriteFileBytes(path, CmpImage(10, 10, PAGE_DATA));
  DocHandle doc = NewDoc(path, 2);
  ASSERT_EQ(Driver().Open(doc), 0);
  const int32_t live = FaultLiveBlocks();
  EXPECT_EQ(Driver().Open(doc), ERR_OPEN);
  EXPECT_EQ(FaultLiveBlocks(), live) << "nothing taken, nothing lost";
  EXPECT_EQ(Driver().Close(doc), 0);
  EXPECT_EQ(Driver().Open(doc), 0) << "closed, it opens again";
  EXPECT_EQ(doc.Free(), 0);
}

// Fails each allocation, then each I/O call, of a whole open in turn: every run ends in
// an allowed code, the document still closes, and nothing is left behind.
TEST(DocumentOpen, EveryFailureReleasesWhatItTook) {
  TempDir dir;
  const std::string path = dir.Path("doc.cmp");
  const std::vector<uint8_t> image = CmpImage(64, 32, PAGE_DATA);
  WriteFileBytes(path, image);
  FaultReset();
  const int32_t live = FaultLiveBlocks();
  for (uint32_t nth = 1;; ++nth) {
    FaultReset();
    FaultFailAllocation(nth);
    DocHandle doc;
    int32_t result = Driver().New(doc.Out());
    if (result == 0) {
      SetTagText(Driver().Tags(doc), TAG_FILE_NAME, path);
      SetTagValue(Driver().Tags(doc), TAG_OPEN_MODE, 2);
      result = Driver().Open(doc);
      doc.Free();
    }
    const bool fired = FaultAllocationCalls() >= nth;
    FaultReset();
    EXPECT_EQ(FaultLiveBlocks(), live) << "allocation " << nth;
    if (!fired) {
      EXPECT_EQ(result, 0);
      break;
    }
    EXPECT_TRUE(result == ERR_NO_MEMORY || result == ERR_SYSTEM) << "allocation " << nth << ": " << result;
  }
  for (uint32_t nth = 1;; ++nth) {
    DocHandle doc = NewDoc(path, 2);
    int32_t result = 0;
    size_t calls = 0;
    {
      CountingIO io(doc);
      io.Fail(IO_ANY, nth, -9999);
      result = Driver().Open(doc);
      calls = io.calls.size();
    }
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(FaultLiveBlocks(), live) << "I/O call " << nth;
    EXPECT_EQ(ReadFileBytes(path), image);
    if (calls < nth) {
      EXPECT_EQ(result, 0);
      break;
    }
    const bool allowed = result == -9999 || result == ERR_BAD_FORMAT || result == ERR_SHORT_READ ||
                         result == 0;
    EXPECT_TRUE(allowed) << "I/O call " << nth << ": " << result;
  }
}

}  // namespace
