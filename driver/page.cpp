// Pages: open, reset and close of a document's one page, its tag sets for reading
// and writing, the page ring, and the header read that starts a page's data.
#include "driver/cmp_internal.h"
#include "viv_version.h"
#include "viv_win.h"

// The Software text of a page opened for writing, from the module's one version.
static const char PageSoftwareText[] = "Quendral Inc., DOVERIV Version " VIV_VERSION_STRING;

// A tag of a set: made with its number and type, given its value after the add, and
// kept in the page field it fills (none for a tag the page does not keep).
struct PageTagRow {
  uint32_t number;
  uint32_t type;
  uint8_t hasValue;  // 0: made without a value (set later, or never)
  uint32_t value;
  Tag CmpPage::*kept;
};

// Made for every page, in this order. Width and length come from the file's header.
static const PageTagRow ReadingSet[] = {
    {TAG_PHOTOMETRIC, TYPE_SHORT, 1, 0, &CmpPage::photometric},
    {TAG_BITS_PER_SAMPLE, TYPE_LONG, 1, 1, &CmpPage::bitsPerSample},
    {TAG_SAMPLES_PER_PIXEL, TYPE_LONG, 1, 1, &CmpPage::samplesPerPixel},
    {TAG_FILL_ORDER, TYPE_LONG, 1, 2, &CmpPage::fillOrder},
    {TAG_IMAGE_WIDTH, TYPE_LONG, 0, 0, &CmpPage::imageWidth},
    {TAG_IMAGE_LENGTH, TYPE_LONG, 0, 0, &CmpPage::imageLength},
    {TAG_COMPRESSION, TYPE_LONG, 1, 4, &CmpPage::compression},
};

// Made on top of the reading set for a page opened for writing, after the ColorMap
// tag and before the Software tag. The host changes the values before its first write.
static const PageTagRow WritingSet[] = {
    {TAG_IMAGE_WIDTH, TYPE_LONG, 1, 2544, &CmpPage::imageWidth},
    {TAG_IMAGE_LENGTH, TYPE_LONG, 1, 0, &CmpPage::imageLength},
    {TAG_SAMPLES_PER_PIXEL, TYPE_SHORT, 1, 1, &CmpPage::samplesPerPixel},
    {TAG_BITS_PER_SAMPLE, TYPE_SHORT, 1, 1, &CmpPage::bitsPerSample},
    {TAG_COMPRESSION, TYPE_SHORT, 1, 4, &CmpPage::compression},
    {TAG_PHOTOMETRIC, TYPE_SHORT, 1, 0, &CmpPage::photometric},
};

enum : uint32_t { TAG_FLAG_READING = 0, TAG_FLAG_WRITING = 1 };

// Makes the tags of a set, each added to the page's list at once and given its value
// after the add. 0, or the tag library's code.
static int32_t PageMakeTags(CmpPage* page, const PageTagRow* rows, size_t count, uint32_t flag) {
  for (size_t i = 0; i < count; ++i) {
    const Tag tag = TagCreate(rows[i].number, rows[i].type, flag);
    const int32_t added = TagListAdd(page->tags, tag);
    if (added != 0) return added;
    if (rows[i].hasValue) TagSetValue(tag, rows[i].value);
    if (rows[i].kept != nullptr) page->*rows[i].kept = tag;
  }
  return 0;
}

// The writing set: a ColorMap tag when the list has none (its failure does not count),
// the rows above, and the Software text.
static int32_t PageMakeWritingSet(CmpPage* page) {
  if (TagListFind(page->tags, TAG_COLOR_MAP) == 0)
    TagListAdd(page->tags, TagCreate(TAG_COLOR_MAP, TYPE_SHORT, TAG_FLAG_WRITING));
  int32_t result =
      PageMakeTags(page, WritingSet, sizeof WritingSet / sizeof WritingSet[0], TAG_FLAG_WRITING);
  if (result != 0) return result;
  const Tag software = TagCreate(TAG_SOFTWARE, TYPE_ASCII, TAG_FLAG_WRITING);
  result = TagListAdd(page->tags, software);
  if (result != 0) return result;
  return TagSetData(software, 0, TYPE_ASCII, 0, PageSoftwareText);
}

// Reads the first block and checks the header in it. Whatever a failed header read
// leaves in the buffer (a refused header, part of a block a short read began, or what
// an earlier page left) is no page data: the buffer is emptied, so that no page hands
// it out.
static int32_t CmpReadPageHeader(CmpDoc* doc, CmpPage* page) {
  int32_t result = CmpFillBuffer(doc);
  uint32_t width = 0;
  uint32_t length = 0;
  if (result >= 0 && (doc->buffered < static_cast<int16_t>(CMP_HEADER_SIZE) ||
                      !CmpHeaderValid(doc->readBuffer, &width, &length)))
    result = ERR_BAD_FORMAT;
  if (result < 0) {
    doc->buffered = 0;
    doc->bufferOffset = 0;
    return result;
  }
  page->pagePosition = doc->position;
  page->headerLost = 0;
  TagSetValue(page->imageWidth, width);
  TagSetValue(page->imageLength, length);
  doc->buffered = static_cast<int16_t>(doc->buffered - CMP_HEADER_SIZE);
  doc->bufferOffset = CMP_HEADER_SIZE;
  return 0;
}

// Unlinks the page from its document's ring, frees it with its tags and clears the
// document's newFile mark.
static void CmpFreePage(CmpPage* page) {
  CmpRing* link = &page->link;
  if (link->next != link || link->prev != link) {
    link->next->prev = link->prev;
    link->prev->next = link->next;
  }
  if (page->tags != 0) TagListFree(page->tags);
  CmpDoc* doc = page->doc;
  LocalFree(page);
  doc->newFile = 0;
}

int32_t VIV_API VivErePageOpen(CmpDoc* doc, CmpPage** page, int32_t n, uint32_t flags) {
  if (doc == nullptr || page == nullptr) return ERR_INVALID_ARG;
  if (n > 1) return ERR_PAGE_RANGE;
  // A document with no file open has no read buffer and nothing to write to: the page
  // is refused with the code the file layer gives for a handle that names no file.
  if (doc->fileHandle < 0 || doc->readBuffer == nullptr) return CmpFail(doc, ERR_BAD_HANDLE);

  CmpPage* made = static_cast<CmpPage*>(LocalAlloc(LMEM_FIXED, sizeof(CmpPage)));
  if (made == nullptr) return CmpFail(doc, ERR_NO_MEMORY);
  made->link.next = &made->link;
  made->link.prev = &made->link;
  made->openFlags = flags;
  made->pageNumber = n;
  made->doc = doc;
  made->pagePosition = 0;
  made->tags = 0;
  made->fillOrder = 0;
  made->bitsPerSample = 0;
  made->samplesPerPixel = 0;
  made->compression = 0;
  made->imageWidth = 0;
  made->imageLength = 0;
  made->photometric = 0;
  made->orientation = 0;
  made->headerLost = 0;

  CmpSeek(doc, 0, SEEK_FROM_START);
  doc->endOfData = 0;

  // The list is kept only once it exists: a failed create leaves nothing to free.
  TagList list = 0;
  int32_t result = TagListCreate(&list);
  if (result == 0) {
    made->tags = list;
    result = PageMakeTags(made, ReadingSet, sizeof ReadingSet / sizeof ReadingSet[0],
                          TAG_FLAG_READING);
  }
  if (result == 0) {
    if ((flags & PAGE_WRITE_MASK) == 0) {
      // The positioning above leaves the document at 0 unless it failed; a failed one
      // stays lost, and the fill then refuses to read from an unknown place.
      made->pagePosition = 0;
      result = CmpReadPageHeader(doc, made);
    } else {
      // Writing starts where the positioning left the document, the start of the file.
      // After a failed positioning the page still starts at 0, so that its first
      // write positions the file rather than take the lost position for a place.
      result = PageMakeWritingSet(made);
      if (result == 0) made->pagePosition = doc->position < 0 ? 0 : doc->position;
    }
  }
  if (result != 0) {
    CmpFreePage(made);
    return CmpFail(doc, result);
  }

  // The new page goes right after the anchor: the anchor's next is the page opened last.
  made->link.next = doc->pages.next;
  made->link.prev = &doc->pages;
  doc->pages.next->prev = &made->link;
  doc->pages.next = &made->link;
  *page = made;
  return 0;
}

int32_t VIV_API VivErePageReset(CmpPage* page) {
  if (page == nullptr) return ERR_INVALID_ARG;
  CmpDoc* doc = page->doc;
  page->pagePosition = 0;
  doc->buffered = 0;
  CmpSeek(doc, 0, SEEK_FROM_START);
  doc->endOfData = 0;
  const int32_t result = CmpReadPageHeader(doc, page);
  // The failed header read left nothing buffered; the page reads nothing until a reset
  // finds a header again.
  if (result != 0) page->headerLost = 1;
  return result;
}

int32_t VIV_API VivErePageClose(CmpPage* page) {
  if (page == nullptr) return ERR_INVALID_ARG;
  CmpFreePage(page);
  return 0;
}
