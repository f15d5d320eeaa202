// Document stream routines: positioning with a cached position, exact reads and
// whole writes through the document's I/O table.
#include "driver/cmp_internal.h"

enum : uint32_t {
  STREAM_SPLIT = 0x80000000u,  // counts with the top bit set go in pieces
  STREAM_PIECE = 32768,
};

int32_t CmpSeek(CmpDoc* doc, int32_t offset, uint32_t origin) {
  if (origin == SEEK_FROM_START && offset == doc->position) return offset;
  doc->position = doc->io.Seek(doc->fileHandle, offset, origin);
  return doc->position;
}

// Moves the position by count bytes. A lost (negative) position stays lost: adding to
// it could make it look like a real offset and skip a positioning that is needed.
// A position that would pass 2^31 - 1 is lost too.
static void StreamAdvance(CmpDoc* doc, uint32_t count) {
  if (doc->position < 0) return;
  const int64_t next = static_cast<int64_t>(doc->position) + count;
  doc->position = next > INT32_MAX ? -1 : static_cast<int32_t>(next);
}

int32_t CmpReadExact(CmpDoc* doc, void* buffer, uint32_t count) {
  uint8_t* at = static_cast<uint8_t*>(buffer);
  while (count >= STREAM_SPLIT) {
    const int32_t got = doc->io.Read(doc->fileHandle, at, STREAM_PIECE);
    if (got < 0) {
      doc->position = -1;
      return got;
    }
    StreamAdvance(doc, STREAM_PIECE);
    if (got != static_cast<int32_t>(STREAM_PIECE)) return ERR_SHORT_READ;
    at += STREAM_PIECE;
    count -= STREAM_PIECE;
  }
  const int32_t got = doc->io.Read(doc->fileHandle, at, count);
  if (got < 0) {
    doc->position = -1;
    return got;
  }
  StreamAdvance(doc, count);
  if (static_cast<uint32_t>(got) != count) return ERR_SHORT_READ;
  return 0;
}

int32_t CmpWriteAll(CmpDoc* doc, const void* buffer, uint32_t count) {
  if (count == 0) return 0;
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  while (count >= STREAM_SPLIT) {
    const int32_t put = doc->io.Write(doc->fileHandle, at, STREAM_PIECE);
    if (put < 0) {
      doc->position = -1;
      return put;
    }
    StreamAdvance(doc, STREAM_PIECE);
    at += STREAM_PIECE;
    count -= STREAM_PIECE;
  }
  const int32_t put = doc->io.Write(doc->fileHandle, at, count);
  if (put < 0) {
    doc->position = -1;
  } else {
    StreamAdvance(doc, count);
  }
  if (doc->position > doc->fileSize) doc->fileSize = doc->position;
  return put;
}
