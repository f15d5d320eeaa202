// libtiff over our own file and error plumbing: TIFF handles on a stdio stream, and
// error texts kept per thread so that jobs on several threads each get their own.
// libtiff decodes pages and codes images; TIFF files are written by tiff_writer.h.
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
};
TIFF* OpenTiffStream(TiffStream* io, const char* name, const char* mode);

// Sets the fields of a bilevel Group 4 page in one strip, on white paper, its bytes in
// fillOrder (1 most significant bit first): what libtiff codes an image's rows as.
void SetGroup4Page(TIFF* tiff, uint32_t width, uint32_t length, uint32_t fillOrder);
