// The one Group 4 decode of cmptool as core/ uses it: every error and warning of the
// decoder for damaged data taken as the page's failure, and a page whose data holds
// more or fewer rows than its length refused. The codecs library makes it (libtiff's
// decoder, codecs/page_decode.cpp), so that what needs libtiff stays behind this.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "tool.h"

// A page's coded Group 4 bytes decoded row by row: 1 is black, rows of (width + 7) / 8
// bytes.
class PageDecoder {
 public:
  virtual ~PageDecoder() = default;
  // Takes the page's bytes from source (read to its end here); input names the page in
  // failures. False with failure set.
  virtual bool Open(PageSource* source, const std::string& input, Failure* failure) = 0;
  // The next row, valid until the next call. False with failure set when the page is
  // damaged there.
  virtual bool NextRow(const uint8_t** row, Failure* failure) = 0;
  // After the last row: false with failure set when the data goes on past the page's
  // length.
  virtual bool Finish(Failure* failure) = 0;

  uint32_t width = 0;
  uint32_t length = 0;
};

// A decoder for one page; null when memory is short.
std::unique_ptr<PageDecoder> NewPageDecoder();
