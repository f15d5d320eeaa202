// Page open, reset and close: page numbers, the page ring, the writing tag set, and
// refused opens that leave nothing behind.
#include <string.h>

#include <algorithm>

#include "support/page_support.h"

namespace {

using namespace page_test;

// Drives the page calls against a fresh small file for each test and checks them through return
// codes, the document's last error, the tag lists and the fields of the document and page
// structures. The fault and tag-library hooks are shared by all tests, so the fixture resets both
// before and after each one. Tests about leftovers compare two Live() counts, and whatever was
// made between the two must be gone by the second.
class PageOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultReset();
    TagTestReset();
    path_ = dir_.Path("page.cmp");
    // A 16-byte header for a 100 by 50 page and 300 data bytes, 316 in all; the tests below count
    // on the 100 and the 300.
    WriteFileBytes(path_, CmpImage(100, 50, Pattern(300)));
  }
  void TearDown() override {
    FaultReset();
    TagTestReset();
  }
  // Serves for an existing path and for a new one, where the open creates the file. A failed open
  // is recorded but the document is still returned.
  DocHandle OpenDoc(const std::string& path) {
    DocHandle doc = NewDoc(path);
    EXPECT_EQ(Driver().Open(doc), 0);
    return doc;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(PageOpen, NumbersUpToOneOpenThePageAboveOneAreRefused) {
  DocHandle doc = OpenDoc(path_);
  uint8_t byte = 0;
  CmpPage* reader = nullptr;
  ASSERT_EQ(Driver().PageOpen(doc, &reader, 1, 0), 0);
  std::vector<uint8_t> all(400);
  // Reading to the end leaves ERR_END_OF_DATA as the last error, a marker that shows below whether
  // the refused open records anything.
  ASSERT_EQ(Driver().PageRead(reader, all.data(), 400), 300);
  ASSERT_EQ(Driver().PageRead(reader, &byte, 1), -1);
  ASSERT_EQ(Driver().Error(doc), ERR_END_OF_DATA);
  Driver().PageClose(reader);

  // A recognisable non-null value, never dereferenced: it would change if the refused open stored
  // even a null pointer.
  CmpPage* page = reinterpret_cast<CmpPage*>(uintptr_t{0x1234});
  EXPECT_EQ(Driver().PageOpen(doc, &page, 2, 0), ERR_PAGE_RANGE);
  EXPECT_EQ(page, reinterpret_cast<CmpPage*>(uintptr_t{0x1234})) << "nothing stored";
  EXPECT_EQ(Driver().Error(doc), ERR_END_OF_DATA) << "the last error is not touched";
  // Only numbers above 1 are refused. Zero and negative numbers open the same page, and the page
  // keeps the number exactly as given.
  for (int32_t n : {1, 0, -1, INT32_MIN}) {
    CmpPage* opened = nullptr;
    ASSERT_EQ(Driver().PageOpen(doc, &opened, n, 0x100), 0) << n;
    EXPECT_EQ(opened->pageNumber, n);
    EXPECT_EQ(opened->openFlags, 0x100u) << "bits above 0x7 do not select writing";
    EXPECT_EQ(TagValue(Driver().Tags(opened), TAG_IMAGE_WIDTH), 100u);
    EXPECT_EQ(Driver().PageClose(opened), 0);
  }
  doc.Free();
}

TEST_F(PageOpen, RingKeepsTheLastOpenedFirstAndDocumentCloseFreesAll) {
  const LiveCounts before = Live();
  DocHandle doc = OpenDoc(path_);
  CmpPage* first = nullptr;
  CmpPage* second = nullptr;
  CmpPage* third = nullptr;
  ASSERT_EQ(Driver().PageOpen(doc, &first, 1, 0), 0);
  ASSERT_EQ(Driver().PageOpen(doc, &second, 1, 0), 0);
  ASSERT_EQ(Driver().PageOpen(doc, &third, 1, 0), 0);
  // The anchor sits inside the document, not in a page. A new page is linked right after it, so
  // next runs from newest to oldest and prev from oldest to newest; an empty ring points at
  // itself.
  CmpRing* anchor = &doc->pages;
  EXPECT_EQ(anchor->next, &third->link);
  EXPECT_EQ(third->link.next, &second->link);
  EXPECT_EQ(second->link.next, &first->link);
  EXPECT_EQ(first->link.next, anchor);
  EXPECT_EQ(anchor->prev, &first->link);
  EXPECT_EQ(first->link.prev, &second->link);

  // Closing the middle page relinks its neighbours.
  EXPECT_EQ(Driver().PageClose(second), 0);
  EXPECT_EQ(third->link.next, &first->link);
  EXPECT_EQ(first->link.prev, &third->link);
  // The first and third pages are still open here. The close frees them, so their pointers must
  // not be used afterwards, while the anchor stays valid until the document itself is freed.
  EXPECT_EQ(Driver().Close(doc), 0);
  EXPECT_EQ(anchor->next, anchor);
  EXPECT_EQ(anchor->prev, anchor);
  // Closing an already closed document succeeds and must not free the pages a second time.
  EXPECT_EQ(Driver().Close(doc), 0);
  doc.Free();
  EXPECT_EQ(Live(), before);
}

TEST_F(PageOpen, WritingSetStartsWithDefaultsTheHostChanges) {
  DocHandle doc = OpenDoc(dir_.Path("new.cmp"));
  ASSERT_EQ(Driver().PageCount(doc), 0) << "a created document has no page yet";
  CmpPage* page = nullptr;
  ASSERT_EQ(Driver().PageOpen(doc, &page, 1, 1), 0);
  const TagList tags = Driver().Tags(page);
  // Each row gives a tag, its expected value and the page field that goes with it.
  ExpectPageTags(page, {
      {TAG_IMAGE_WIDTH, 2544, &CmpPage::imageWidth}, {TAG_IMAGE_LENGTH, 0, &CmpPage::imageLength},
      {TAG_SAMPLES_PER_PIXEL, 1, &CmpPage::samplesPerPixel},
      {TAG_BITS_PER_SAMPLE, 1, &CmpPage::bitsPerSample}, {TAG_COMPRESSION, 4, &CmpPage::compression},
      {TAG_PHOTOMETRIC, 0, &CmpPage::photometric},   {TAG_FILL_ORDER, 2, &CmpPage::fillOrder},
  });
  EXPECT_NE(TagListFind(tags, TAG_COLOR_MAP), 0u);
  char software[64] = {};
  EXPECT_EQ(TagGetData(TagListFind(tags, TAG_SOFTWARE), 0, TYPE_ASCII, sizeof software, software), 0);
  // This text carries the same version number as the module's version block, so a version change
  // has to update both expectations.
  EXPECT_STREQ(software, "Quendral Inc., DOVERIV Version 57.3.18.3737");
  EXPECT_EQ(page->pagePosition, 0);
  EXPECT_EQ(page->orientation, 0u);

  // A reset of a page being written finds no header to read and starts it over.
  ASSERT_EQ(Driver().PageWrite(page, "abc", 3), 3);
  // The first write puts the 2048-byte header ahead of the data: 2048 + 3 = 2051. Until then the
  // position is 0.
  EXPECT_EQ(page->pagePosition, 2051);
  EXPECT_EQ(Driver().PageReset(page), ERR_BAD_FORMAT);
  EXPECT_EQ(page->pagePosition, 0);
  EXPECT_EQ(Driver().PageClose(page), 0);
  EXPECT_EQ(Driver().PageCount(doc), 1) << "a freed page makes the created document count one";
  doc.Free();
}

// Any of the three lowest open flags selects writing; the bits above them do not.
TEST_F(PageOpen, LowestThreeFlagsSelectWriting) {
  const struct {
    uint32_t flags;
    // The last rows separate the mask from the other bits: 0x18 has none of the lowest three set
    // and reads, while 0x19 adds bit 0 and writes.
    bool writing;
  } rows[] = {{0, false}, {1, true}, {2, true}, {4, true}, {7, true},
              {8, false}, {0x10, false}, {0x18, false}, {0x19, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    DocHandle doc = OpenDoc(path_);
    // Installed after the document open, so that the open's own reads are not counted and the
    // counts below belong to the page open alone.
    CountingIO io(doc);
    CmpPage* page = nullptr;
    ASSERT_EQ(Driver().PageOpen(doc, &page, 1, row.flags), 0);
    const TagList tags = Driver().Tags(page);
    EXPECT_EQ(TagListFind(tags, TAG_SOFTWARE) != 0, row.writing) << "the writing set";
    EXPECT_EQ(io.Count(IO_READ), row.writing ? 0u : 1u) << "a page read reads its header";
    EXPECT_EQ(TagValue(tags, TAG_IMAGE_WIDTH), row.writing ? 2544u : 100u);
    EXPECT_EQ(page->openFlags, row.flags);
    // The page is left open on purpose of no check here; freeing the document releases it as well.
    doc.Free();
  }
}

// Opens that are refused before a page exists: nothing is made, written or kept.
TEST_F(PageOpen, RefusedOpensLeaveNothingBehind) {
  const LiveCounts before = Live();
  CmpPage* page = nullptr;
  EXPECT_EQ(Driver().PageOpen(nullptr, &page, 1, 0), ERR_INVALID_ARG);
  {
    DocHandle doc = NewDoc(path_);
    EXPECT_EQ(Driver().PageOpen(doc, nullptr, 1, 0), ERR_INVALID_ARG);
    // A missing argument is only returned, not recorded; the closed-document refusals below do
    // record their code.
    EXPECT_EQ(Driver().Error(doc), 0);
    doc.Free();
  }
  // Never opened, and opened then closed: no file, no buffer.
  for (bool openFirst : {false, true}) {
    DocHandle doc = NewDoc(path_);
    if (openFirst) {
      ASSERT_EQ(Driver().Open(doc), 0);
      ASSERT_EQ(Driver().Close(doc), 0);
    }
    // Installed after any open and close, so an empty call list shows that the refused page opens
    // touched no file.
    CountingIO io(doc);
    for (uint32_t flags : {0u, 1u}) {
      page = nullptr;
      EXPECT_EQ(Driver().PageOpen(doc, &page, 1, flags), ERR_BAD_HANDLE) << flags;
      EXPECT_EQ(page, nullptr);
      EXPECT_EQ(Driver().Error(doc), ERR_BAD_HANDLE);
    }
    EXPECT_TRUE(io.calls.empty());
    EXPECT_EQ(doc->pages.next, &doc->pages);
    doc.Free();
  }
  EXPECT_EQ(Driver().PageReset(nullptr), ERR_INVALID_ARG);
  EXPECT_EQ(Driver().PageClose(nullptr), ERR_INVALID_ARG);
  // Read and write report failure as -1, unlike the calls above that return the code itself. The
  // address of page merely serves as a non-null buffer.
  EXPECT_EQ(Driver().PageRead(nullptr, &page, 1), -1);
  EXPECT_EQ(Driver().PageWrite(nullptr, &page, 1), -1);
  EXPECT_EQ(PageGetData(nullptr, 0, 0, TYPE_LONG, 1, &page), ERR_INVALID_ARG);
  EXPECT_EQ(Live(), before);
  EXPECT_EQ(ReadFileBytes(path_), CmpImage(100, 50, Pattern(300))) << "nothing written";
}

// A document whose open refused the header keeps its file open; a page opened on it
// finds the same header and is refused too. What that refused page read is no page
// data: a page opened for writing after it has nothing to hand out.
TEST_F(PageOpen, HeaderFailingItsCheckRefusesThePage) {
  // Each image breaks one header rule, by its values, its first two bytes or its size: an image
  // without data is 16 bytes, and dropping one leaves 15. The last row shows that the header the
  // driver writes is not one it accepts for reading.
  const struct {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"width 0", CmpImage(0, 10, Pattern(20))},
      {"length 32001", CmpImage(10, 32001, Pattern(20))},
      {"byte 0 not 16", [] { auto i = CmpImage(10, 10, Pattern(20)); i[0] = 17; return i; }()},
      {"byte 1 not 0", [] { auto i = CmpImage(10, 10, {}); i[1] = 1; return i; }()},
      {"15 bytes", [] { auto i = CmpImage(10, 10, {}); i.pop_back(); return i; }()},
      {"a written header", ReadFileBytes(DataPath("page_header_1728x2200.hdr"))},
  };
  const LiveCounts before = Live();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    WriteFileBytes(path_, row.image);
    DocHandle doc = NewDoc(path_);
    ASSERT_EQ(Driver().Open(doc), ERR_BAD_FORMAT);
    CmpPage* page = nullptr;
    EXPECT_EQ(Driver().PageOpen(doc, &page, 1, 0), ERR_BAD_FORMAT);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(Driver().Error(doc), ERR_BAD_FORMAT);
    EXPECT_EQ(doc->pages.next, &doc->pages);
    CmpPage* written = nullptr;
    // An open for writing does not read the header, so it succeeds on the very file that was just
    // refused.
    ASSERT_EQ(Driver().PageOpen(doc, &written, 1, 1), 0);
    uint8_t bytes[64];
    // The fill value shows whether the failed read stored anything: all 64 bytes must still hold
    // it.
    memset(bytes, 0xEE, sizeof bytes);
    EXPECT_EQ(Driver().PageRead(written, bytes, sizeof bytes), -1);
    EXPECT_EQ(Driver().Error(doc), ERR_BAD_FORMAT);
    EXPECT_EQ(std::count(bytes, bytes + sizeof bytes, 0xEE), 64) << "nothing handed out";
    doc.Free();
    // The page was opened for writing but never written to, and neither opening nor freeing it may
    // change the file.
    EXPECT_EQ(ReadFileBytes(path_), row.image) << "nothing written";
  }
  EXPECT_EQ(Live(), before);
}

// Every tag library call of a page open made to fail in turn: the open gives the
// library's code (a ColorMap tag that cannot be made is no failure) and leaves no list,
// tag or block behind.
TEST_F(PageOpen, TagLibraryFailuresFreeThePage) {
  const uint32_t ordinals[] = {TAG_ORD_LIST_CREATE, TAG_ORD_CREATE, TAG_ORD_LIST_ADD,
                               TAG_ORD_SET_DATA, TAG_ORD_LIST_FIND};
  const int32_t HOST_CODE = -7777;
  for (uint32_t flags : {0u, 1u}) {
    for (uint32_t ordinal : ordinals) {
      // Fails the first call, then the second and so on. The loop ends after the first round in
      // which the page open makes fewer than nth calls, so that round runs without a fault.
      for (uint32_t nth = 1;; ++nth) {
        SCOPED_TRACE("flags " + std::to_string(flags) + " ordinal " + std::to_string(ordinal) +
                     " call " + std::to_string(nth));
        // Writing rounds use a file name of their own, so each starts from a newly created
        // document; reading rounds share the fixture's file.
        DocHandle doc = OpenDoc(flags ? dir_.Path("w" + std::to_string(ordinal) + "-" + std::to_string(nth) + ".cmp") : path_);
        const LiveCounts before = Live();
        // Must follow the document open: it clears the call counts, so nth counts only the calls
        // made by the page open.
        TagTestReset();
        TagTestFailCall(ordinal, nth, HOST_CODE);
        CmpPage* page = nullptr;
        const int32_t result = Driver().PageOpen(doc, &page, 1, flags);
        // Has to be read before the reset below clears the count.
        const bool fired = TagTestCallCount(ordinal) >= nth;
        TagTestReset();
        // Reached when no fault fired, and also when the failed call concerned the optional
        // ColorMap tag; the other tags must be in place either way.
        if (result == 0) {
          ASSERT_NE(page, nullptr);
          EXPECT_EQ(TagValue(Driver().Tags(page), TAG_COMPRESSION), 4u);
          Driver().PageClose(page);
        } else {
          // A tag that could not be made reaches TagListAdd as 0, which refuses it.
          EXPECT_TRUE(result == HOST_CODE || result == TAG_ERR_BAD_HANDLE) << result;
          EXPECT_EQ(Driver().Error(doc), result);
          EXPECT_EQ(page, nullptr);
        }
        EXPECT_EQ(Live(), before);
        doc.Free();
        if (!fired) break;
      }
    }
  }
}

TEST_F(PageOpen, NoMemoryForThePage) {
  DocHandle doc = OpenDoc(path_);
  const LiveCounts before = Live();
  // Planned after the document open, so the first allocation to come is one made by the page open.
  FaultFailAllocation(1);
  CmpPage* page = nullptr;
  EXPECT_EQ(Driver().PageOpen(doc, &page, 1, 0), ERR_NO_MEMORY);
  EXPECT_EQ(Driver().Error(doc), ERR_NO_MEMORY);
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(Live(), before);
  // The planned failure hits one allocation only, so the same call succeeds without a reset and
  // the document is still usable.
  EXPECT_EQ(Driver().PageOpen(doc, &page, 1, 0), 0);
  doc.Free();
}

}  // namespace
