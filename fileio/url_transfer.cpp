// URL records: read-only, read through the internet library; http and https streams
// are positioned by the library, ftp streams by reading forward and by opening the URL
// again.
#include "fileio/url_access.h"

enum : DWORD {
  INTERNET_FROM_START = 0,
  INTERNET_FROM_CURRENT = 1,
  INTERNET_FROM_END = 2,
  ERROR_INTERNET_INVALID_OPERATION = 12016,  // the library's: not possible on this handle
};

static int32_t UrlRead(FileRec* record, void* buffer, uint32_t count) {
  if (record->readFn == nullptr && record->internetLib != nullptr)
    record->readFn = GetProcAddress(record->internetLib, "InternetReadFile");
  // A record whose reopen failed holds no stream: nothing to read.
  if (record->readFn == nullptr || record->stream == nullptr) return -1;
  DWORD got = 0;
  if (!ProcAs<InternetReadFileFn>(record->readFn)(record->stream, buffer, count, &got)) return -1;
  // The library never reports more than was asked for; a count beyond it is refused
  // rather than handed on as bytes that were never written.
  if (got > count) return -1;
  // Positions are signed 32-bit: an ftp stream that runs past them is no document.
  if (record->isFtp && got > static_cast<DWORD>(INT32_MAX - record->ftpPosition)) return -1;
  if (record->isFtp) record->ftpPosition += static_cast<int32_t>(got);
  return static_cast<int32_t>(got);
}

// Reads and drops count bytes in blocks of at most FTP_SKIP_BLOCK; the count that
// remains goes down by what was asked for, whatever the read gave.
static void FtpSkip(FileRec* record, int32_t count) {
  uint8_t block[FTP_SKIP_BLOCK];
  while (count > 0) {
    const int32_t blockSize = static_cast<int32_t>(FTP_SKIP_BLOCK);
    const int32_t ask = count < blockSize ? count : blockSize;
    UrlRead(record, block, static_cast<uint32_t>(ask));
    count -= ask;
  }
}

// Moves an ftp stream to target counted from its start: forward by reading, backward
// by opening the URL again and reading from its start. A target before the start
// is refused with -1 and moves nothing. The result is the position reached, short of
// the target when the stream ends first.
static int32_t FtpSeekTo(FileRec* record, int64_t target) {
  if (target < 0) return -1;
  if (target == record->ftpPosition) return record->ftpPosition;
  if (target > record->ftpPosition) {
    uint8_t block[FTP_SKIP_BLOCK];
    while (record->ftpPosition < target) {
      const int64_t left = target - record->ftpPosition;
      const uint32_t ask = left < FTP_SKIP_BLOCK ? static_cast<uint32_t>(left) : FTP_SKIP_BLOCK;
      if (UrlRead(record, block, ask) <= 0) break;
    }
    return record->ftpPosition;
  }
  UrlReopen(record);
  record->ftpPosition = 0;
  // A reopen that failed leaves no stream: the record stays a URL record whose reads
  // and seeks fail.
  if (record->stream == nullptr) return -1;
  if (target == 0) return 0;
  FtpSkip(record, static_cast<int32_t>(target));
  return record->ftpPosition;
}

static int32_t FtpSeek(FileRec* record, int32_t offset, uint32_t origin) {
  if (origin == FILE_END && record->ftpLength == 0) {
    // The length is not known yet: read to the end of the stream to learn it.
    uint8_t block[FTP_SKIP_BLOCK];
    while (UrlRead(record, block, FTP_SKIP_BLOCK) == static_cast<int32_t>(FTP_SKIP_BLOCK)) {
    }
    record->ftpLength = record->ftpPosition;
    // No position beyond the end is reached.
    if (offset >= 0) return record->ftpPosition;
    return FtpSeekTo(record, static_cast<int64_t>(record->ftpPosition) + offset);
  }
  if (origin == FILE_END) return FtpSeekTo(record, static_cast<int64_t>(record->ftpLength) + offset);
  if (origin == FILE_CURRENT) {
    if (offset == 0) return record->ftpPosition;
    if (offset > 0) {
      FtpSkip(record, offset);
      return record->ftpPosition;
    }
    return FtpSeekTo(record, static_cast<int64_t>(record->ftpPosition) + offset);
  }
  return FtpSeekTo(record, offset);
}

static int32_t UrlSeek(FileRec* record, int32_t offset, uint32_t origin) {
  if (record->stream == nullptr) return -1;
  if (record->isFtp) return FtpSeek(record, offset, origin);
  const DWORD method = origin == FILE_CURRENT ? INTERNET_FROM_CURRENT
                       : origin == FILE_END   ? INTERNET_FROM_END
                                              : INTERNET_FROM_START;
  if (record->setPointerFn == nullptr && record->internetLib != nullptr)
    record->setPointerFn = GetProcAddress(record->internetLib, "InternetSetFilePointer");
  if (record->setPointerFn == nullptr || record->stream == nullptr) return -1;
  const DWORD position =
      ProcAs<InternetSetFilePointerFn>(record->setPointerFn)(record->stream, offset, nullptr,
                                                             method, 0);
  // A library that cannot position such a stream at all (one whose function is a stub
  // that always fails so) gives ERR_SEEK, which tells the document's open why no size
  // can be had; a move it refuses, such as one before the start, gives -1.
  if (position == INVALID_SET_FILE_POINTER && GetLastError() == ERROR_INTERNET_INVALID_OPERATION)
    return ERR_SEEK;
  return static_cast<int32_t>(position);
}

// The release closes what the record holds: its stream, or none when a reopen lost
// it, and its session.
static int32_t UrlClose(FileRec* record) {
  FileRecRelease(record);
  return 0;
}

// URLs are never written.
static int32_t UrlWrite(FileRec* record, const void* bytes, uint32_t count) { return ERR_ACCESS; }

const FileMethods UrlFileMethods = {
    UrlClose,  // Close
    UrlWrite,  // Write
    UrlRead,   // Read
    UrlSeek,   // Seek
};
