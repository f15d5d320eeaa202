// Page data transfer: the page's coded bytes read block by block through the
// document's read buffer (or straight into the host's, a whole block at a time),
// written straight through behind the written header, and tag data served from the
// tag or from the document's file.
#include <string.h>

#include "driver/cmp_internal.h"

static_assert(CMP_READ_BUFFER_SIZE <= INT16_MAX,
              "the buffered count and buffer offset are signed 16-bit");

// Reads the file's next block, the rest of the file up to a buffer's size, to `to`, or
// to the read buffer when to is null or has less room than the block; *at receives
// where it went. The buffer's state then holds the block whole, wherever it went.
// The block's size (0 at the end of the file), or the code of the failure.
static int32_t FillBlock(CmpDoc* doc, uint8_t* to, uint32_t room, const uint8_t** at) {
  // A lost position says nothing of where the file stands: bytes read from there
  // could come from anywhere, so no fill is made until the file is positioned again.
  if (doc->position < 0) return ERR_SEEK;
  // Past the file size there is nothing left: ask for no bytes rather than a
  // negative count.
  int32_t count = doc->fileSize - doc->position;
  if (count < 0) count = 0;
  if (count > static_cast<int32_t>(CMP_READ_BUFFER_SIZE)) count = CMP_READ_BUFFER_SIZE;
  if (to == nullptr || room < static_cast<uint32_t>(count)) to = doc->readBuffer;
  const int32_t read = CmpReadOnce(doc, to, static_cast<uint32_t>(count));
  if (read < 0) return read;
  *at = to;
  doc->bufferOffset = 0;
  doc->buffered = static_cast<int16_t>(count);
  if (doc->position >= doc->fileSize) doc->endOfData = 1;
  return count;
}

int32_t CmpFillBuffer(CmpDoc* doc) {
  const uint8_t* at = nullptr;
  return FillBlock(doc, nullptr, 0, &at);
}

// Copies up to count of the page's next data bytes to out, block by block; *done
// receives how many came. A block that fits whole in what the request has left is
// read straight to out, with the same read as a fill of the buffer and the buffer's
// state as if it had passed through it; the copy is all it saves. 0 (fewer than count
// at the end of the data), or the code of the failure.
static int32_t PageReadBytes(CmpPage* page, uint8_t* out, uint32_t count, uint32_t* done) {
  CmpDoc* doc = page->doc;
  if (out == nullptr && count != 0) return ERR_INVALID_ARG;
  if (page->headerLost) return ERR_BAD_FORMAT;
  if (doc->endOfData && doc->buffered == 0) return ERR_END_OF_DATA;
  for (;;) {
    const uint8_t* from = nullptr;
    if (doc->buffered != 0) {
      from = doc->readBuffer + doc->bufferOffset;
    } else {
      // A page whose header read failed (a failed reset) has no place in its data to
      // go on from: a fill from the start would hand out the header as page data.
      if (page->pagePosition < static_cast<int32_t>(CMP_HEADER_SIZE)) return ERR_BAD_FORMAT;
      // Something else (a direct tag read, another page) may have moved the file.
      if (page->pagePosition != doc->position) {
        const int32_t moved = CmpSeekTo(doc, page->pagePosition);
        if (moved != 0) return moved;
      }
      // The reason for a failed fill is recorded, so the host can ask for it.
      const int32_t filled = FillBlock(doc, out + *done, count - *done, &from);
      if (filled < 0) return filled;
      if (filled == 0) return ERR_END_OF_DATA;
      page->pagePosition = doc->position;
    }
    uint32_t n = count - *done;
    const uint32_t available = static_cast<uint32_t>(doc->buffered);
    if (n > available) n = available;
    // A block read straight to out is there already.
    if (n != 0 && from != out + *done) memcpy(out + *done, from, n);
    *done += n;
    doc->bufferOffset = static_cast<int16_t>(doc->bufferOffset + n);
    doc->buffered = static_cast<int16_t>(doc->buffered - n);
    if (*done == count) return 0;
    // The buffer is spent; at the end of the data a short count says so.
    if (doc->endOfData) return 0;
  }
}

int32_t VIV_API VivErePageRead(CmpPage* page, void* buffer, uint32_t count) {
  // Without a page there is no document to hold the reason: the failure is -1 alone.
  if (page == nullptr) return -1;
  uint32_t done = 0;
  const int32_t result = PageReadBytes(page, static_cast<uint8_t*>(buffer), count, &done);
  if (result < 0) {
    CmpFail(page->doc, result);
    return -1;
  }
  return static_cast<int32_t>(done);
}

// Writes count bytes at the page position, the header first when the page's bytes
// begin at the start of the file. 0, or the code of the failure.
static int32_t PageWriteBytes(CmpPage* page, const void* buffer, uint32_t count) {
  CmpDoc* doc = page->doc;
  if (buffer == nullptr && count != 0) return ERR_INVALID_ARG;
  // The result is the count and positions are signed 32-bit: a write that would end
  // past 2^31 - 1 bytes cannot be reported or placed, and is refused unwritten.
  const int64_t header = page->pagePosition < 1 ? int64_t{CMP_WRITTEN_HEADER_SIZE} : 0;
  if (static_cast<int64_t>(page->pagePosition) + header + count > INT32_MAX) return ERR_INVALID_ARG;

  const int32_t moved = CmpSeekTo(doc, page->pagePosition);
  if (moved != 0) {
    if (moved == ERR_SEEK) doc->position = -1;
    return moved;
  }
  if (doc->position < 1) {
    const int32_t written = CmpWriteHeader(page);
    if (written < 0) return written;
    page->pagePosition += CMP_WRITTEN_HEADER_SIZE;
  }
  const int32_t put = CmpWriteAll(doc, buffer, count);
  if (put < 0) return put;
  page->pagePosition += static_cast<int32_t>(count);
  return 0;
}

int32_t VIV_API VivErePageWrite(CmpPage* page, const void* buffer, uint32_t count) {
  if (page == nullptr) return -1;
  const int32_t result = PageWriteBytes(page, buffer, count);
  if (result < 0) {
    CmpFail(page->doc, result);
    return -1;
  }
  return static_cast<int32_t>(count);
}

// Reads count bytes of a tag's data from the document's file, at the offset that is
// the tag's value plus first (in bytes). 0, or the code of the failure.
static int32_t PageReadTagData(CmpPage* page, Tag tag, uint32_t first, uint32_t count,
                               void* buffer) {
  CmpDoc* doc = page->doc;
  if (buffer == nullptr && count != 0) return ERR_INVALID_ARG;
  uint32_t value = 0;
  TagGetValue(tag, &value);
  const int64_t offset = static_cast<int64_t>(value) + first;
  // An offset beyond what a file position holds cannot be reached: refused without
  // moving the file.
  if (offset > INT32_MAX) return ERR_SEEK;
  const int32_t at = static_cast<int32_t>(offset);
  const int32_t moved = CmpSeekTo(doc, at);
  if (moved != 0) {
    if (moved == ERR_SEEK) doc->position = -1;
    return moved;
  }
  return CmpReadExact(doc, buffer, count);
}

int32_t VIV_API VivErePageGetData(CmpPage* page, Tag tag, uint32_t first, uint32_t type,
                                  uint32_t count, void* buffer) {
  if (page == nullptr) return ERR_INVALID_ARG;
  uint32_t flags = 0;
  TagGetFlags(tag, &flags);
  if ((flags & TAG_FLAG_DATA_IN_FILE) == 0) return TagGetData(tag, first, type, count, buffer);
  const int32_t result = PageReadTagData(page, tag, first, count, buffer);
  return result < 0 ? CmpFail(page->doc, result) : 0;
}
