// Document stream routines: positioning with a cached position, exact reads and
// whole writes through the document's I/O table.
#include "driver/cmp_internal.h"

// Moves, reads and writes a document's file through its I/O table, with doc->position as the
// cached place. CmpReadExact and CmpWriteAll start where the file stands, so a caller that needs a
// given offset calls CmpSeekTo first. A failed write sets the position to -1.
enum : uint32_t {
  STREAM_SPLIT = 0x80000000u,  // counts with the top bit set go in pieces
  STREAM_PIECE = 32768,
};

int32_t CmpSeek(CmpDoc* doc, int32_t offset, uint32_t origin) {
  // The cached position answers this without a call, even when the table has no Seek.
  if (origin == SEEK_FROM_START && offset == doc->position) return offset;
  if (doc->io.Seek == nullptr) return ERR_NO_MODULE_OP;
  doc->position = doc->io.Seek(doc->fileHandle, offset, origin);
  return doc->position;
}

int32_t CmpSeekTo(CmpDoc* doc, int32_t offset) {
  const int32_t landed = CmpSeek(doc, offset, SEEK_FROM_START);
  if (landed == offset) return 0;
  return doc->io.Seek == nullptr ? ERR_NO_MODULE_OP : ERR_SEEK;
}

int32_t CmpReadExact(CmpDoc* doc, void* buffer, uint32_t count) {
  uint8_t* at = static_cast<uint8_t*>(buffer);
  // A count of 0x80000000 takes one piece of 32768 here and leaves 0x7FFF8000 for the last read.
  while (count >= STREAM_SPLIT) {
    const int32_t read = CmpReadOnce(doc, at, STREAM_PIECE);
    if (read != 0) return read;
    at += STREAM_PIECE;
    count -= STREAM_PIECE;
  }
  return CmpReadOnce(doc, at, count);
}

int32_t CmpWriteAll(CmpDoc* doc, const void* buffer, uint32_t count) {
  if (count == 0) return 0;
  if (doc->io.Write == nullptr) return ERR_NO_MODULE_OP;
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  while (count >= STREAM_SPLIT) {
    const int32_t put = doc->io.Write(doc->fileHandle, at, STREAM_PIECE);
    if (put < 0) {
      // Some bytes may have gone out, so the place is unknown; -1 makes the next CmpSeekTo to a
      // real offset call Seek.
      doc->position = -1;
      return put;
    }
    CmpAdvance(doc, STREAM_PIECE);
    at += STREAM_PIECE;
    count -= STREAM_PIECE;
  }
  const int32_t put = doc->io.Write(doc->fileHandle, at, count);
  if (put < 0) {
    doc->position = -1;
  } else {
    CmpAdvance(doc, count);
  }
  if (doc->position > doc->fileSize) doc->fileSize = doc->position;
  return put;
}
