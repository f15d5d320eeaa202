// Document open and close, and the document's page operations: a .CMP document has
// at most one page.
#include <string.h>

#include "driver/cmp_internal.h"
#include "fileio/fileio.h"
#include "runtime/tevmem.h"
#include "viv_text.h"

enum : uint32_t {
  DOC_NAME_MAX = 261,  // bytes a FileName may take, zero included
};

bool CmpHeaderValid(const uint8_t* header, uint32_t* width, uint32_t* length) {
  const uint32_t w = header[12] + 256u * header[13];
  const uint32_t l = header[14] + 256u * header[15];
  if (width != nullptr) *width = w;
  if (length != nullptr) *length = l;
  return header[0] == 16 && header[1] == 0 && w >= 1 && w <= CMP_MAX_DIMENSION && l >= 1 &&
         l <= CMP_MAX_DIMENSION;
}

// The value of a document tag; 0 when the list lacks it.
static uint32_t DocTagValue(CmpDoc* doc, uint32_t number) {
  uint32_t value = 0;
  TagGetValue(TagListFind(doc->tags, number), &value);
  return value;
}

int32_t VIV_API VivEreDocOpen(CmpDoc* doc) {
  if (doc == nullptr) return ERR_INVALID_ARG;
  uint32_t refuse = 0;
  if (TagGetValue(TagListFind(doc->tags, TAG_DOC_REFUSE), &refuse) == 0 && refuse != 0)
    return ERR_BAD_FORMAT;

  // The name is read one byte past the longest allowed, into a buffer with a zero
  // behind that: whether the library leaves a cut text unterminated or ends it inside
  // the count, a name longer than allowed shows as one, and is refused, never cut.
  char name[DOC_NAME_MAX + 2] = {};
  TagGetData(TagListFind(doc->tags, TAG_FILE_NAME), 0, TYPE_ASCII, DOC_NAME_MAX + 1, name);
  const uint32_t openMode = DocTagValue(doc, TAG_OPEN_MODE);
  const uint32_t fileFormat = DocTagValue(doc, TAG_FILE_FORMAT);
  const uint32_t signature = DocTagValue(doc, TAG_IO_SIGNATURE);
  const uint32_t baseValue = DocTagValue(doc, TAG_BASE_URL);
  char baseText[CMP_BASE_URL_BUFFER];
  const char* baseUrl = nullptr;
  const int32_t baseRefused = CmpBaseUrl(doc, baseValue, baseText, &baseUrl);

  // An open on a document whose file is still open would lose that file: refused.
  // A read buffer left by a failed open is used again rather than replaced.
  if (doc->fileHandle >= 0) return CmpFail(doc, ERR_OPEN);
  if (doc->readBuffer == nullptr)
    doc->readBuffer = static_cast<uint8_t*>(MemAlloc(CMP_READ_BUFFER_SIZE, 0));
  if (doc->readBuffer == nullptr) return CmpFail(doc, ERR_NO_MEMORY);
  // The buffer holds nothing of this file yet, whatever an earlier document left.
  doc->buffered = 0;
  doc->bufferOffset = 0;
  if (VivTextLength(name, DOC_NAME_MAX + 1) >= DOC_NAME_MAX) return CmpFail(doc, ERR_OPEN);
  // A base URL that is there but cannot be used must not let the name be taken as a
  // local file's.
  if (baseRefused != 0) return CmpFail(doc, baseRefused);

  if (openMode & OPEN_NO_EXISTING) {
    doc->fileHandle = ERR_OPEN;
  } else if (doc->io.Open == nullptr) {
    doc->fileHandle = ERR_NO_MODULE_OP;
  } else {
    doc->fileHandle = doc->io.Open(name, 0, signature, baseUrl,
                                   openMode & ~(OPEN_CREATE | OPEN_NO_EXISTING));
  }

  if (doc->fileHandle >= 0) {
    doc->newFile = 0;
    doc->endOfData = 0;
    if (doc->io.Seek == nullptr) return CmpFail(doc, ERR_NO_MODULE_OP);
    doc->fileSize = CmpSeek(doc, 0, SEEK_FROM_END);
    CmpSeek(doc, 0, SEEK_FROM_START);
    // A stream that cannot be positioned at all (ERR_SEEK: a URL stream its library
    // cannot position) says so; any other size below a header's is not acceptable.
    if (doc->fileSize == ERR_SEEK) return CmpFail(doc, ERR_SEEK);
    if (doc->fileSize < static_cast<int32_t>(CMP_HEADER_SIZE)) return CmpFail(doc, ERR_BAD_FORMAT);
    uint8_t header[CMP_HEADER_SIZE];
    const int32_t read = CmpReadExact(doc, header, sizeof header);
    if (read < 0) return CmpFail(doc, read);
    if (!CmpHeaderValid(header, nullptr, nullptr)) return CmpFail(doc, ERR_BAD_FORMAT);
    CmpSeek(doc, 0, SEEK_FROM_START);
  } else {
    if (!(openMode & OPEN_CREATE)) return CmpFail(doc, doc->fileHandle);
    if (fileFormat != CMP_FORMAT) return CmpFail(doc, ERR_BAD_FORMAT);
    // URL documents are read-only, whatever table serves the create: after a URL
    // that could not be had, or a name read against a base URL, no local file is made
    // or emptied in its stead (a host table that hands Create on to the driver's would
    // make one of the relative name).
    if (UrlIsInternetName(name) || (baseUrl != nullptr && baseUrl[0] != '\0'))
      return CmpFail(doc, ERR_ACCESS);
    const bool ownCreate = doc->io.Create == FileCreate;
    // After a failed open the driver's own create makes only a file that is not there:
    // whatever made the open fail (memory, the system), an existing file is never
    // replaced. A mode that skips the open asks for the file to be replaced. Another
    // table gets creation mode 0 and decides for itself.
    const uint32_t createMode =
        ownCreate && !(openMode & OPEN_NO_EXISTING) ? uint32_t{IO_CREATE_NEW} : 0u;
    doc->fileHandle = doc->io.Create != nullptr
                          ? doc->io.Create(name, 0, signature, baseValue, createMode)
                          : ERR_NO_MODULE_OP;
    if (doc->fileHandle < 0) return CmpFail(doc, doc->fileHandle);
    // A created file is empty and its position the start, whatever the document held
    // before.
    doc->newFile = 1;
    doc->position = 0;
    doc->fileSize = 0;
    doc->endOfData = 0;
  }
  TagSetValue(TagListFind(doc->tags, TAG_FILE_FORMAT), CMP_FORMAT);
  return 0;
}

int32_t VIV_API VivEreDocClose(CmpDoc* doc) {
  if (doc == nullptr) return ERR_INVALID_ARG;
  // Each close unlinks its page, so the page opened last goes first.
  while (doc->pages.next != &doc->pages)
    VivErePageClose(reinterpret_cast<CmpPage*>(doc->pages.next));
  // The handle is given up whatever the close says; a failed close is reported.
  int32_t result = 0;
  if (doc->fileHandle >= 0) {
    const int32_t closed =
        doc->io.Close != nullptr ? doc->io.Close(doc->fileHandle) : ERR_NO_MODULE_OP;
    doc->fileHandle = -1;
    if (closed < 0) result = CmpFail(doc, closed);
  }
  if (doc->readBuffer != nullptr) {
    MemFree(doc->readBuffer);
    doc->readBuffer = nullptr;
  }
  doc->buffered = 0;
  doc->bufferOffset = 0;
  return result;
}

int32_t VIV_API VivEreDocPageCount(CmpDoc* doc) {
  if (doc == nullptr) return ERR_INVALID_ARG;
  return doc->newFile == 0 ? 1 : 0;
}

int32_t VIV_API VivEreDocPageCheck(CmpDoc* doc, int32_t n, uint32_t* out) {
  if (doc == nullptr) return ERR_INVALID_ARG;
  if (out != nullptr) *out = 1;
  return VivEreDocPageCount(doc);
}

int32_t VIV_API VivEreDocPageMove(CmpDoc* doc, uint32_t a, uint32_t b, uint32_t c) { return 0; }

int32_t VIV_API VivEreDocPageDelete(CmpDoc* doc, uint32_t a, uint32_t b) { return 0; }
