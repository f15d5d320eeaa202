// libtiff over our own file and error plumbing: TIFF handles on a stdio stream, error
// texts kept per thread so that jobs on several threads each get their own, and a
// raw strip whose bytes are streamed from a page source when libtiff writes them.
#pragma once

#include <stdio.h>

#include <string>

#include <tiffio.h>

#include "tool.h"

// Routes libtiff's messages into the calling thread's last TIFF error; once per process.
void QuietTiffMessages();
// libtiff's last error text on this thread ("" when none), cleared by the call.
std::string TakeTiffError();
// TakeTiffError's text for a message, never empty: "libtiff gives no reason" when
// libtiff said nothing.
std::string TiffReason();
// libtiff's first warning on this thread since the last call ("" when none), cleared by
// the call: the decoder's word on damaged data (a premature end, a wrong row length).
std::string TakeTiffWarning();

// A TIFF handle writing to or reading from stream, which it does not close.
struct TiffStream {
  FILE* stream = nullptr;
  PageSource* pending = nullptr;  // the strip being written, while WriteStreamedStrip runs
  bool failed = false;
  int writeError = 0;  // errno's value when a write or a flush of the stream failed
  Failure failure;
  // Where the first directory will lie, when known (0 when not): written into the
  // header at once, so that libtiff's later patch of the header writes the same bytes
  // and the file is written front to back, as a digest taken while it passes needs.
  uint64_t firstDirectory = 0;
};
TIFF* OpenTiffStream(TiffStream* io, const char* name, const char* mode);
// Sets io->failure for a libtiff call that failed, unless a reason is set already:
// the disk is full when a write met a full disk, else libtiff's reason after what.
bool FailTiffWrite(TiffStream* io, const std::string& what);

// Writes strip 0 of the current directory with source's codedBytes bytes, taken from
// source block by block while libtiff writes them. False with io->failure set.
bool WriteStreamedStrip(TIFF* tiff, TiffStream* io, PageSource* source);

// Sets the fields of a bilevel Group 4 page in one strip, on white paper, its bytes in
// fillOrder (1 most significant bit first).
void SetGroup4Page(TIFF* tiff, uint32_t width, uint32_t length, uint32_t fillOrder);
