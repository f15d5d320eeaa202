// A streaming TIFF writer for the one shape cmptool writes: an 8-byte header (16 for
// BigTIFF), then for each page its Group 4 strip and its directory of sixteen fields,
// the directories chained in page order. Every byte is written once, front to back:
// a page's coded length is known before its first byte, so the header can name the
// first directory at once, and a page's directory is held back until the next page
// begins (or the file ends), when the directory after it is known too.
//
// The layout is the one libtiff gives the same fields: strips unaligned, a directory
// on an even offset after its strip, its out-of-line values after it in field order,
// SHORT for a width, length or rows per strip that fits, LONG (LONG8 in BigTIFF) for
// the strip's offset and byte count, little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

// What a page's directory says.
struct TiffPageFields {
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t fillOrder = 1;  // of the strip's bytes: 1 most significant bit first
  uint32_t dpi = 300;
  uint32_t codedBytes = 0;  // the strip's length
};

// Classic TIFF's offsets are 32 bits: a file of more bytes than this must be BigTIFF.
enum : uint64_t { CLASSIC_TIFF_LARGEST = 0xFFFFFFFFu };

// The bytes a page of codedBytes adds to a file (strip, padding, directory and its
// values): what a caller adds up to choose between classic TIFF and BigTIFF.
uint64_t TiffPageBytes(uint64_t codedBytes, bool big);
// The bytes of the header.
inline uint64_t TiffHeaderBytes(bool big) { return big ? 16 : 8; }

class TiffWriter {
 public:
  // Writes classic TIFF, or BigTIFF with big, to stream, which stays the caller's and
  // is expected to be at its start.
  TiffWriter(FILE* stream, bool big);
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;

  // A page begins: the header before the first, else the previous page's directory.
  // Then exactly fields.codedBytes bytes of its strip through StripBytes, then
  // EndPage.
  bool BeginPage(const TiffPageFields& fields);
  bool StripBytes(const void* data, size_t size);
  bool EndPage();
  // The last page's directory, which ends the chain. The stream still needs flushing
  // by its owner. False when no page was written.
  bool Finish();

  // After a false return: the C library's error number of the failed write (EFBIG for
  // a classic file that would pass 4 GiB), or 0 when the failure was the caller's (a
  // call out of turn, a strip of another length).
  int Error() const { return error_; }
  // Bytes written so far.
  uint64_t Offset() const { return offset_; }

 private:
  bool Put(const void* data, size_t size);
  bool Refuse(int error = 0);
  // The directory of the page just ended, at offset_ (even), without its next offset.
  void BuildDirectory(const TiffPageFields& fields, uint64_t stripOffset);
  // Writes the held directory, chained to next (0 for none).
  bool WriteDirectory(uint64_t next);

  FILE* stream_;
  bool big_;
  uint64_t offset_ = 0;
  uint32_t pages_ = 0;
  bool inPage_ = false;
  bool failed_ = false;
  int error_ = 0;
  TiffPageFields page_;
  uint64_t stripOffset_ = 0;
  uint64_t stripLeft_ = 0;
  // The last page's directory and its values, written when the next page begins or at
  // Finish; its next-directory offset is the last 4 (8) bytes of the entries.
  std::string directory_;
  size_t nextAt_ = 0;
};
