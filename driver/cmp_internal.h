// The driver's internal routines, shared by its source files.
#pragma once

#include "cmp_format.h"
#include "vivere.h"

// Records code as the document's last error and returns it: the one way a document or
// page operation reports a failure. (The few checks made before a document is known,
// or that leave the last error alone by design, return their code without it.)
inline int32_t CmpFail(CmpDoc* doc, int32_t code) {
  doc->lastError = code;
  return code;
}

// Document stream routines: the driver's only road to the document's I/O table.
// None of them records a last error; their callers do. A host's table may leave any
// slot empty: a call that reaches one gives ERR_NO_MODULE_OP and touches nothing, the
// document's position included.
int32_t CmpSeek(CmpDoc* doc, int32_t offset, uint32_t origin);
// Positions the file at offset from the start: 0, ERR_NO_MODULE_OP for a table without
// Seek, or ERR_SEEK when the positioning failed or landed elsewhere.
int32_t CmpSeekTo(CmpDoc* doc, int32_t offset);
int32_t CmpReadExact(CmpDoc* doc, void* buffer, uint32_t count);
int32_t CmpWriteAll(CmpDoc* doc, const void* buffer, uint32_t count);

// Moves the position by count bytes. A lost (negative) position stays lost: adding to
// it could make it look like a real offset and skip a positioning that is needed.
// A position that would pass 2^31 - 1 is lost too.
inline void CmpAdvance(CmpDoc* doc, uint32_t count) {
  if (doc->position < 0) return;
  const int64_t next = static_cast<int64_t>(doc->position) + count;
  doc->position = next > INT32_MAX ? -1 : static_cast<int32_t>(next);
}

// One Read of count bytes (below 2^31) and the position moved by count: 0,
// ERR_SHORT_READ when fewer came, or the Read's code with the position lost. Inline,
// because a page read makes one for every block.
inline int32_t CmpReadOnce(CmpDoc* doc, void* buffer, uint32_t count) {
  if (doc->io.Read == nullptr) return ERR_NO_MODULE_OP;
  const int32_t got = doc->io.Read(doc->fileHandle, buffer, count);
  if (got < 0) {
    doc->position = -1;
    return got;
  }
  CmpAdvance(doc, count);
  return static_cast<uint32_t>(got) == count ? 0 : ERR_SHORT_READ;
}

// Pages.
int32_t CmpFillBuffer(CmpDoc* doc);

// True when the 16 bytes at header form an acceptable header of a file that is read:
// byte 0 is 16, byte 1 is 0, width and length (little-endian at 12 and 14) in 1..32000.
bool CmpHeaderValid(const uint8_t* header, uint32_t* width, uint32_t* length);

// Written header: 0 when all sixteen records were written at the document's position,
// else the failing code (a tag value, a value too wide for its field, memory, a write).
int32_t CmpWriteHeader(CmpPage* page);

// Format identity: the format text (display name, a zero, file pattern, a zero), the
// descriptor handed to the tag library, and the tag values its callback reports.
extern const char CMP_FORMAT_NAME[];
extern const CmpFormatDescriptor CmpFormatRecord;
extern const CmpFormatInfoRecord CmpFormatTags;
VIV_EXTERN_C int32_t VIV_API CmpFormatInfo(const void* entry, uint32_t param, void* info);

// The base URL a document's Open is given, from its BaseUrl tag: on the 32-bit build
// the value as the address of a text, elsewhere the tag's text when the tag has ASCII
// type; *base is null for none. 0, or ERR_OPEN for a text longer than CMP_BASE_URL_MAX
// characters, which cannot be handed on whole. text holds CMP_BASE_URL_BUFFER bytes.
enum : uint32_t { CMP_BASE_URL_MAX = 1023, CMP_BASE_URL_BUFFER = CMP_BASE_URL_MAX + 3 };
int32_t CmpBaseUrl(CmpDoc* doc, uint32_t value, char* text, const char** base);
