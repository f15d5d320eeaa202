// The CMP driver's exported entries, the entry table, and the driver and page objects.
#pragma once

#include "iofns.h"
#include "taglib.h"
#include "viv_errors.h"
#include "viv_tags.h"

enum : uint32_t {
  CMP_FORMAT = 0xd0000u,           // this format's number, the FileFormat tag's value
  CMP_IO_SIGNATURE = 0x54455656u,  // 'TEVV'
  CMP_DEFAULT_OPEN_MODE = 0x10002u,
  CMP_BYTE_ORDER = 0x4949u,        // "II"
  OPEN_CREATE = 0x10000u,          // create the file when it cannot be opened
  OPEN_NO_EXISTING = 0x20000u,     // do not try to open an existing file
  PAGE_WRITE_MASK = 0x7u,          // page-open flags that select writing
  CMP_ENTRY_COUNT = 23,
  CMP_SETUP_WORD = 188,            // what TevIFSetup stores at its first argument
  CMP_READ_BUFFER_SIZE = 8192,
  CMP_HEADER_SIZE = 16,            // header of a file that is read
  CMP_WRITTEN_HEADER_SIZE = 2048,  // header of a file that is written
  CMP_MAX_DIMENSION = 32000,
};

// Links of the document's page ring. The anchor in CmpDoc has the shape of a page's
// first two fields; an empty ring's anchor points to itself both ways.
struct CmpRing {
  CmpRing* next;
  CmpRing* prev;
};

// The driver object: at once the driver instance and its document.
struct CmpDoc {
  int32_t fileHandle;  // FileHandle; negative when no file is open
  int32_t position;    // file position as last left through the I/O table; <0: lost
  int32_t fileSize;    // found at open, raised by writes that pass it
  int32_t lastError;   // returned by VivEreError
  CmpRing pages;       // anchor of the ring of open pages
#if !VIV_32BIT
  uint32_t tagsAlign;  // keeps the tag list at the offset CmpPage has it
#endif
  TagList tags;        // seventh field, as in CmpPage
  uint32_t ownsTags;   // 1: DovEriVree frees the tag list
  uint32_t newFile;    // 1 after the open created the file, until a page is freed
  uint32_t endOfData;  // 1 once the read buffer holds the file's last block
  int16_t buffered;    // bytes in the read buffer not yet delivered
  int16_t bufferOffset;  // index of the next byte to deliver
  uint8_t* readBuffer;   // CMP_READ_BUFFER_SIZE bytes while a document is open
  IOFns io;              // the table every byte of the document goes through
};

// A page of an open document.
struct CmpPage {
  CmpRing link;          // first field: a page is reachable from the ring anchor
  uint32_t openFlags;
  int32_t pageNumber;
  CmpDoc* doc;
  int32_t pagePosition;  // reading: past the block last buffered; writing: next byte
  TagList tags;          // seventh field, as in CmpDoc
  Tag fillOrder;
  Tag bitsPerSample;
  Tag samplesPerPixel;
  Tag compression;
  Tag imageWidth;
  Tag imageLength;
  Tag photometric;
  Tag orientation;
  uint32_t headerLost;   // a reset found no valid header: nothing to read until one does
};

static_assert(offsetof(CmpDoc, tags) == offsetof(CmpPage, tags),
              "one function returns the tag list of a document or a page");
#if VIV_32BIT
static_assert(offsetof(CmpDoc, tags) == 24, "tag list is the seventh 32-bit field");
#endif

// Byte offset of the tag list in both objects.
enum : uint32_t { CMP_TAGS_OFFSET = offsetof(CmpDoc, tags) };

// A slot of the entry table: a function address, cast back by the host to the
// entry's own type.
typedef void (*VivProc)(void);

// Slots of the table TevIFSetup fills.
enum : uint32_t {
  SLOT_NEW = 0,
  SLOT_NEW2 = 1,
  SLOT_FREE = 2,
  SLOT_ERROR = 3,
  SLOT_DOC_OPEN = 4,
  SLOT_DOC_CLOSE = 5,
  SLOT_DOC_TAGS = 6,
  SLOT_DOC_PAGE_COUNT = 7,
  SLOT_DOC_PAGE_CHECK = 8,
  SLOT_DOC_PAGE_MOVE = 9,
  SLOT_DOC_PAGE_DELETE = 10,
  SLOT_PAGE_OPEN = 11,
  SLOT_PAGE_RESET = 12,
  SLOT_PAGE_CLOSE = 13,
  SLOT_PAGE_TAGS = 14,
  SLOT_PAGE_READ = 15,
  SLOT_PAGE_WRITE = 16,
  SLOT_PAGE_GET_DATA = 17,
  SLOT_GET_NAME = 18,
  SLOT_SET_IOFNS = 19,
  SLOT_GET_IOFNS = 20,
  SLOT_GET_FORMAT_COUNT = 21,
  SLOT_GET_FORMAT_NAME = 22,
};

VIV_EXTERN_C {
  VIV_EXPORT int32_t VIV_API TevIFSetup(uint32_t* out, VivProc* table);

  VIV_EXPORT int32_t VIV_API VivEreNew(CmpDoc** doc);
  VIV_EXPORT int32_t VIV_API VivEreNew2(CmpDoc** doc, TagList tags);
  VIV_EXPORT int32_t VIV_API DovEriVree(CmpDoc* doc);
  VIV_EXPORT int32_t VIV_API VivEreError(CmpDoc* doc);
  // Exported as VivEreDocTags and VivErePageTags: the tag list of a CmpDoc or CmpPage.
  VIV_EXPORT TagList VIV_API VivEreDocTags(void* object);
  VIV_EXPORT int32_t VIV_API VivEreSetIOFns(CmpDoc* doc, const IOFns* fns);
  VIV_EXPORT int32_t VIV_API VivEreGetIOFns(CmpDoc* doc, IOFns* fns);

  VIV_EXPORT int32_t VIV_API VivEreDocOpen(CmpDoc* doc);
  VIV_EXPORT int32_t VIV_API VivEreDocClose(CmpDoc* doc);
  VIV_EXPORT int32_t VIV_API VivEreDocPageCount(CmpDoc* doc);
  VIV_EXPORT int32_t VIV_API VivEreDocPageCheck(CmpDoc* doc, int32_t n, uint32_t* out);
  VIV_EXPORT int32_t VIV_API VivEreDocPageMove(CmpDoc* doc, uint32_t a, uint32_t b, uint32_t c);
  VIV_EXPORT int32_t VIV_API VivEreDocPageDelete(CmpDoc* doc, uint32_t a, uint32_t b);

  VIV_EXPORT int32_t VIV_API VivErePageOpen(CmpDoc* doc, CmpPage** page, int32_t n, uint32_t flags);
  VIV_EXPORT int32_t VIV_API VivErePageReset(CmpPage* page);
  VIV_EXPORT int32_t VIV_API VivErePageClose(CmpPage* page);
  VIV_EXPORT int32_t VIV_API VivErePageRead(CmpPage* page, void* buffer, uint32_t count);
  VIV_EXPORT int32_t VIV_API VivErePageWrite(CmpPage* page, const void* buffer, uint32_t count);
  VIV_EXPORT int32_t VIV_API VivErePageGetData(CmpPage* page, Tag tag, uint32_t first,
                                               uint32_t type, uint32_t count, void* buffer);

  VIV_EXPORT int32_t VIV_API VivEreGetName(char* name);
  VIV_EXPORT int32_t VIV_API VivEreGetFormatCount(uint32_t first, uint32_t second, uint16_t* count);
  VIV_EXPORT int32_t VIV_API VivEreGetFormatName(uint32_t first, uint32_t second, uint32_t third,
                                                 char* name, uint32_t* value);
}

// Types of the entries, for hosts that call them through the table.
typedef int32_t(VIV_API* TevIFSetupFn)(uint32_t*, VivProc*);
typedef int32_t(VIV_API* VivEreNewFn)(CmpDoc**);
typedef int32_t(VIV_API* VivEreNew2Fn)(CmpDoc**, TagList);
typedef int32_t(VIV_API* VivEreDocFn)(CmpDoc*);
typedef TagList(VIV_API* VivEreTagsFn)(void*);
typedef int32_t(VIV_API* VivEreIOFnsFn)(CmpDoc*, IOFns*);
typedef int32_t(VIV_API* VivEreSetIOFnsFn)(CmpDoc*, const IOFns*);
typedef int32_t(VIV_API* VivEreDocPageCheckFn)(CmpDoc*, int32_t, uint32_t*);
typedef int32_t(VIV_API* VivEreDocPageMoveFn)(CmpDoc*, uint32_t, uint32_t, uint32_t);
typedef int32_t(VIV_API* VivEreDocPageDeleteFn)(CmpDoc*, uint32_t, uint32_t);
typedef int32_t(VIV_API* VivErePageOpenFn)(CmpDoc*, CmpPage**, int32_t, uint32_t);
typedef int32_t(VIV_API* VivErePageFn)(CmpPage*);
typedef int32_t(VIV_API* VivErePageReadFn)(CmpPage*, void*, uint32_t);
typedef int32_t(VIV_API* VivErePageWriteFn)(CmpPage*, const void*, uint32_t);
typedef int32_t(VIV_API* VivErePageGetDataFn)(CmpPage*, Tag, uint32_t, uint32_t, uint32_t, void*);
typedef int32_t(VIV_API* VivEreGetNameFn)(char*);
typedef int32_t(VIV_API* VivEreGetFormatCountFn)(uint32_t, uint32_t, uint16_t*);
typedef int32_t(VIV_API* VivEreGetFormatNameFn)(uint32_t, uint32_t, uint32_t, char*, uint32_t*);
