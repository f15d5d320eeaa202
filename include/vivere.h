// VIVERE: the .CMP image-file driver's interface, what a host compiles against.
//
// A .CMP file holds one bilevel page whose data is CCITT Group 4 coded. The driver
// never codes or decodes Group 4: it describes the page as tags of the host's tag
// library (taglib.h) and moves the coded bytes unchanged. A file that is read starts
// with a 16-byte header (byte 0 is 16, byte 1 is 0, width and length as little-endian
// 16-bit numbers at offsets 12 and 14, each 1 to 32000); a file that is written starts
// with a 2048-byte header of sixteen 128-byte text records in the CALS Type 1 layout.
//
// A host binds the driver through its one binding export, TevIFSetup, which fills a
// table of CMP_ENTRY_COUNT entry addresses (the SLOT_ numbers below); the host calls
// the entries through that table with the types at the end of this file. The usual
// run of a read:
//
//   VivEreNew      a document with its own tag list
//   VivEreDocTags  the host stores the file name in the FileName tag (and the open
//                  mode in OpenMode when the default does not suit)
//   VivEreDocOpen  opens the file and checks its header
//   VivErePageOpen the one page (n = 1), flags 0: its tags give width and length
//   VivErePageRead as often as needed: fewer bytes than asked for, or -1 with
//                  ERR_END_OF_DATA, means the data has ended
//   VivErePageClose, DovEriVree
//
// A write runs the same way with a page opened for writing (any bit of
// PAGE_WRITE_MASK): the host sets ImageWidth and ImageLength on the page's tags, and
// the first VivErePageWrite puts the written header in front of its bytes.
//
// Every byte of a document moves through its I/O table (iofns.h), which the host may
// replace with VivEreSetIOFns. The default table opens local files, "file://" names,
// "mem://" names (through the loadable module tevramn) and URLs.
//
// Results: every entry returns a 32-bit value, 0 for success and a negative error code
// (viv_errors.h) for failure, unless its description says otherwise. A document or
// page operation that fails also records its code as the document's last error, which
// VivEreError returns; the descriptions name the few checks that do not record. Codes
// of the tag library pass through unchanged. A CmpDoc, its pages and its tag lists are
// for one caller at a time.
//
// docs/host-guide.md walks through a host program that does all of this.
#pragma once

#include "iofns.h"
#include "taglib.h"
#include "viv_errors.h"
#include "viv_tags.h"

// The OpenMode tag's word: OPEN_CREATE and OPEN_NO_EXISTING are the driver's; all
// other bits go to the I/O table's Open as its open mode. For local files bits 0-1 ask
// for access (0 read, 1 write, 2 or 3 read and write) and bits 4-7 for sharing (0x00
// others may read and write, 0x10 no sharing, 0x20 others may read, 0x30 others may
// write). docs/host-guide.md tells what each mode does to an existing file.
VIV_ENUM(uint32_t) {
  CMP_FORMAT = 0xd0000u,           // this format's number, the FileFormat tag's value
  CMP_IO_SIGNATURE = 0x54455656u,  // 'TEVV', the IOSignature tag's value
  CMP_DEFAULT_OPEN_MODE = 0x10002u,  // what VivEreNew sets: create when the open fails
                                     // (OPEN_CREATE); read and write access, shared
  CMP_BYTE_ORDER = 0x4949u,        // "II", the ByteOrder tag's value; never read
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
typedef struct CmpRing CmpRing;
struct CmpRing {
  CmpRing* next;
  CmpRing* prev;
};

// The driver object: at once the driver instance and its document. A host receives it
// from VivEreNew or VivEreNew2 and hands it back to the entries; it changes no field.
// The layout is fixed (the tag list is the seventh field in the 32-bit build) so that
// VivEreDocTags serves documents and pages alike.
typedef struct CmpDoc CmpDoc;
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

// A page of an open document, from VivErePageOpen to VivErePageClose or the document's
// close. As with CmpDoc, the host only hands it back.
typedef struct CmpPage CmpPage;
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

VIV_STATIC_ASSERT(offsetof(CmpDoc, tags) == offsetof(CmpPage, tags),
              "one function returns the tag list of a document or a page");
#if VIV_32BIT
VIV_STATIC_ASSERT(offsetof(CmpDoc, tags) == 24, "tag list is the seventh 32-bit field");
#endif

// Byte offset of the tag list in both objects.
VIV_ENUM(uint32_t) { CMP_TAGS_OFFSET = offsetof(CmpDoc, tags) };

// The size in bytes of the document's file as the driver knows it: found when the
// document opens, raised by writes that pass it, never lowered. A host reads it here
// and leaves the driver object as it is.
VIV_INLINE int32_t VivEreDocFileSize(const CmpDoc* doc) { return doc->fileSize; }

// A slot of the entry table: a function address, cast back by the host to the
// entry's own type.
typedef void (*VivProc)(void);

// Slots of the table TevIFSetup fills. SLOT_DOC_TAGS and SLOT_PAGE_TAGS hold the same
// address.
VIV_ENUM(uint32_t) {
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

VIV_BEGIN_C
  // ---- Binding and the driver object ------------------------------------------------

  VIV_EXPORT int32_t VIV_API TevIFSetup(uint32_t* out, VivProc* table);
  // Fills the CMP_ENTRY_COUNT slots at table with the entries' addresses (the SLOT_
  // numbers) and stores CMP_SETUP_WORD (188) at out. Returns 0, or ERR_INVALID_ARG with
  // nothing stored when out or table is null. The one entry a host looks up by name.

  VIV_EXPORT int32_t VIV_API VivEreNew(CmpDoc** doc);
  // Builds a document tag list and a CmpDoc that owns it, and stores the CmpDoc at doc.
  // The list holds, in this order: FileName (ASCII, no value: the host stores the
  // file name or URL), FileFormat CMP_FORMAT, IOSignature CMP_IO_SIGNATURE, BaseUrl 0,
  // OpenMode CMP_DEFAULT_OPEN_MODE and ByteOrder CMP_BYTE_ORDER. The document has no
  // file yet and uses the default I/O table. Returns 0; ERR_INVALID_ARG for a null doc;
  // ERR_NO_MEMORY; or the tag library's code when a tag cannot be made or added. On
  // failure nothing is stored at doc and nothing is left behind.

  VIV_EXPORT int32_t VIV_API VivEreNew2(CmpDoc** doc, TagList tags);
  // As VivEreNew, but the CmpDoc uses the host's list tags, which the driver neither
  // fills nor frees: the host puts in the document tags VivEreDocOpen reads (FileName,
  // OpenMode, FileFormat, IOSignature, BaseUrl, and tag TAG_DOC_REFUSE if it wants a
  // refusal), and the list outlives the CmpDoc. Returns 0; ERR_INVALID_ARG for a null
  // doc; ERR_NO_MEMORY with nothing stored at doc.

  VIV_EXPORT int32_t VIV_API DovEriVree(CmpDoc* doc);
  // Closes the document as VivEreDocClose does, frees its tag list if VivEreNew made
  // it, and releases the CmpDoc. Safe in every state, and a null doc does nothing.
  // Returns 0, even when the file's close failed: a host that must know calls
  // VivEreDocClose first.

  VIV_EXPORT int32_t VIV_API VivEreError(CmpDoc* doc);
  // The document's last error: the code the last failed operation recorded, 0 if none
  // has. ERR_INVALID_ARG for a null doc. Reading it does not clear it.

  VIV_EXPORT TagList VIV_API VivEreDocTags(void* object);
  // Exported as VivEreDocTags and VivErePageTags: the tag list of a CmpDoc or a
  // CmpPage; 0 for a null object. The tags are the tag library's to read and set.

  VIV_EXPORT int32_t VIV_API VivEreSetIOFns(CmpDoc* doc, const IOFns* fns);
  // Copies the 52-byte table at fns as it stands, version word, spare and empty slots
  // included, into the document; every later operation of the document goes through
  // it. Replace the table before VivEreDocOpen: the handle of a file already open came
  // from the old table, and the new table's operations would receive it. The driver
  // calls Create, Open, Close, Read, Write and Seek of the table; a slot left null fails
  // where it would be called, with ERR_NO_MODULE_OP recorded and nothing else touched,
  // so a table that only reads (Open, Close, Read, Seek) or only writes (Create, Write,
  // Close) serves the documents it is meant for. Returns 0; ERR_INVALID_ARG for a null
  // doc or fns. Records nothing.

  VIV_EXPORT int32_t VIV_API VivEreGetIOFns(CmpDoc* doc, IOFns* fns);
  // Copies the document's 52-byte table to fns. A new document's table is the driver's
  // own: version IOFNS_VERSION, the seven operations of the default I/O layer, the five
  // spare slots null. Returns 0; ERR_INVALID_ARG for a null doc or fns.

  // ---- The document -----------------------------------------------------------------

  VIV_EXPORT int32_t VIV_API VivEreDocOpen(CmpDoc* doc);
  // Opens or creates the file the document's tags name. A nonzero value in tag
  // TAG_DOC_REFUSE refuses the open with ERR_BAD_FORMAT before anything else, without
  // recording it. Otherwise the open reads FileName (at most 260 characters), OpenMode,
  // FileFormat, IOSignature and BaseUrl; unless OPEN_NO_EXISTING is set it calls the
  // I/O table's Open with the name, 0, the IOSignature value, the base URL and the open
  // mode without the driver's two bits. An existing file must be at least 16 bytes long
  // and start with a valid header. When that gives no file and OPEN_CREATE is set, it
  // calls Create (FileFormat must be CMP_FORMAT) with the creation mode 0. The driver's
  // own Create is asked for IO_CREATE_NEW instead, so that a file that is there but
  // would not open is never replaced (with OPEN_NO_EXISTING it gets 0 too, which
  // replaces a file that is there), and it refuses with ERR_ACCESS a name given with
  // a non-empty base URL or a URL: URL documents are read-only. The document then
  // counts no page until its page has been closed. On success FileFormat is set to
  // CMP_FORMAT. The base URL is the LONG BaseUrl tag's value as the address of a text
  // on the 32-bit build; on the 64-bit build the text of a BaseUrl tag of ASCII type in
  // the list (found before the LONG one VivEreNew makes).
  //
  // Returns 0, or a code it also records: ERR_OPEN (a file is already open, the name is
  // too long, a base URL text longer than 1023 characters, OPEN_NO_EXISTING without
  // OPEN_CREATE, or the open failed); ERR_ACCESS (a create refused, above);
  // ERR_NO_MODULE_OP (the table lacks an operation the open calls);
  // ERR_NO_MEMORY; ERR_BAD_FORMAT (file shorter than 16 bytes, header not valid, or a
  // create with another FileFormat); ERR_SHORT_READ; or the I/O table's own code. A null
  // doc gives ERR_INVALID_ARG, not recorded. After a failure the document may still
  // hold its read buffer and, after a header failure, its file: VivEreDocClose or
  // DovEriVree releases both.

  VIV_EXPORT int32_t VIV_API VivEreDocClose(CmpDoc* doc);
  // Closes every open page (the one opened last first), closes the file through the
  // I/O table and releases the read buffer. The document can be opened again. Safe on a
  // document that is not open. The file's handle is given up whatever the table's Close
  // returns. Returns 0, or the negative code of that Close, which it also records;
  // ERR_INVALID_ARG for a null doc.

  VIV_EXPORT int32_t VIV_API VivEreDocPageCount(CmpDoc* doc);
  // The number of pages: 1, or 0 for a document its open created whose page has not
  // yet been closed. ERR_INVALID_ARG for a null doc.

  VIV_EXPORT int32_t VIV_API VivEreDocPageCheck(CmpDoc* doc, int32_t n, uint32_t* out);
  // Stores 1 at out when out is not null (n is not examined) and returns what
  // VivEreDocPageCount returns.

  VIV_EXPORT int32_t VIV_API VivEreDocPageMove(CmpDoc* doc, uint32_t a, uint32_t b, uint32_t c);
  VIV_EXPORT int32_t VIV_API VivEreDocPageDelete(CmpDoc* doc, uint32_t a, uint32_t b);
  // A .CMP document has one page: both do nothing and return 0.

  // ---- The page ---------------------------------------------------------------------

  VIV_EXPORT int32_t VIV_API VivErePageOpen(CmpDoc* doc, CmpPage** page, int32_t n, uint32_t flags);
  // Opens the document's one page (any n up to 1) and stores it at page. Every page
  // gets a tag list with PhotometricInterpretation 0, BitsPerSample 1, SamplesPerPixel
  // 1, FillOrder 2, ImageWidth, ImageLength and Compression 4.
  //
  // Flags without a bit of PAGE_WRITE_MASK open the page for reading: the first block
  // of the file is read, its header checked again, and ImageWidth and ImageLength get
  // the header's values. Flags with such a bit open it for writing: the page also gets
  // ImageWidth 2544 and ImageLength 0 (tags the host sets to the page's real values
  // before the first write), a ColorMap tag when the list has none, and a Software tag.
  // The bits above PAGE_WRITE_MASK are kept and not read.
  //
  // Returns 0; ERR_PAGE_RANGE for n above 1 and ERR_INVALID_ARG for a null doc or page,
  // neither recorded; or a code it records: ERR_BAD_HANDLE (the document has no file
  // open), ERR_NO_MEMORY, the tag library's code, or for reading the header's read
  // codes or ERR_BAD_FORMAT. On failure nothing is stored at page.

  VIV_EXPORT int32_t VIV_API VivErePageReset(CmpPage* page);
  // Goes back to the page's first coded byte: the file is read again from its start and
  // its header checked. Returns 0, or ERR_BAD_FORMAT or the read's code, not recorded.
  // On a page being written it gives ERR_BAD_FORMAT (a written file has no 16-byte
  // header) and the next write starts the file again with a new header.
  // ERR_INVALID_ARG for a null page.

  VIV_EXPORT int32_t VIV_API VivErePageClose(CmpPage* page);
  // Unlinks the page from its document and frees it with its tag list. Returns 0;
  // ERR_INVALID_ARG for a null page. VivEreDocClose closes the pages still open.

  VIV_EXPORT int32_t VIV_API VivErePageRead(CmpPage* page, void* buffer, uint32_t count);
  // Copies the page's next coded bytes, those after the file's 16-byte header, to
  // buffer: count bytes, or fewer only when the data ends. Returns the number of bytes
  // copied; -1 on failure, with the code in the last error: ERR_END_OF_DATA when no
  // byte is left, ERR_INVALID_ARG for a null buffer with a count, ERR_BAD_FORMAT after a
  // reset whose read failed, ERR_SEEK, ERR_SHORT_READ or the I/O table's code. A null
  // page gives -1 alone.

  VIV_EXPORT int32_t VIV_API VivErePageWrite(CmpPage* page, const void* buffer, uint32_t count);
  // Writes count coded bytes. The first write of the page (or the first after a reset)
  // puts the 2048-byte header at the start of the file, made from the page's
  // ImageWidth, ImageLength and Orientation tags, and the bytes after it; later writes
  // follow on. Returns count; -1 on failure, with the code in the last error:
  // ERR_INVALID_ARG (a null buffer with a count, or a file that would pass 2^31 - 1
  // bytes), ERR_SEEK, ERR_BAD_FORMAT (a width, length or orientation the header
  // cannot hold), ERR_NO_MEMORY, or the I/O table's code (ERR_WRITE, ERR_DISK_FULL,
  // ERR_ACCESS, ...). A null page gives -1 alone.

  VIV_EXPORT int32_t VIV_API VivErePageGetData(CmpPage* page, Tag tag, uint32_t first,
                                               uint32_t type, uint32_t count, void* buffer);
  // The data of a tag. A tag whose flags hold TAG_FLAG_DATA_IN_FILE has its data in the
  // document's file: count bytes are read from the offset the tag's value gives plus
  // first, and the result is 0 or a code it also records (ERR_INVALID_ARG, ERR_SEEK,
  // ERR_SHORT_READ or the I/O table's code). Any other tag is the tag library's
  // TagGetData(tag, first, type, count, buffer), whose result is returned unrecorded.
  // ERR_INVALID_ARG for a null page.

  // ---- The format -------------------------------------------------------------------

  VIV_EXPORT int32_t VIV_API VivEreGetName(char* name);
  // Copies the format's display name, localized by the host's localization library
  // (loclib.h; built in: "DEVAZIZ Files (*.CMP)"), and its zero to name, which must
  // have room for it. Returns 0; a null name gets nothing.

  VIV_EXPORT int32_t VIV_API VivEreGetFormatCount(uint32_t first, uint32_t second, uint16_t* count);
  VIV_EXPORT int32_t VIV_API VivEreGetFormatName(uint32_t first, uint32_t second, uint32_t third,
                                                 char* name, uint32_t* value);
  // The host's enumeration of formats, answered by the tag library from the driver's
  // format descriptor (cmp_format.h). Each first checks that the loaded tag library is
  // version 51.180 or newer; when it is older or has no version information, a warning
  // box tells the user and the entry does not ask the library. Both clear their
  // outputs after the check (0 at count or value, an empty text at name); when the
  // check fails VivEreGetFormatCount returns 0 and VivEreGetFormatName
  // ERR_LIBRARY_VERSION. Otherwise each returns the tag library's answer, the
  // arguments passed on unchanged.
VIV_END_C

// Types of the entries, for hosts that call them through the table: cast a slot to its
// entry's type before the call.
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
