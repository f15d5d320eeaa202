// The one Group 4 decode of cmptool: libtiff's decoder, with every error and every
// warning it gives for damaged data (a bad code word, data that ends early, a row of
// the wrong length) taken as the page's failure, and a page whose data holds more or
// fewer rows than its length refused. Every command that decodes a page uses it, so
// that no damaged page is ever reported as converted or sound.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include <tiffio.h>

#include "codec_handles.h"
#include "page_decoder.h"
#include "tiff_io.h"
#include "tool.h"

// Decodes row y of tiff's current directory into row (TIFFScanlineSize bytes, as
// libtiff gives it). False with *message saying what and where, e.g. "bad code word at
// row 120" or "data ends at row 613 of 3300"; rows are counted from 0. Rows must be
// asked for in order, from 0.
bool DecodeTiffRow(TIFF* tiff, uint32_t y, uint32_t length, uint8_t* row, std::string* message);

// libtiff's decoder of a page (page_decoder.h). The bytes are wrapped as a TIFF in a
// temporary file, declared one row longer than the page, so that Finish can tell
// whether the data ends where the page does.
class DecodedPage : public PageDecoder {
 public:
  DecodedPage() = default;
  DecodedPage(const DecodedPage&) = delete;
  DecodedPage& operator=(const DecodedPage&) = delete;

  bool Open(PageSource* source, const std::string& input, Failure* failure) override;
  bool NextRow(const uint8_t** row, Failure* failure) override;
  bool Finish(Failure* failure) override;

 private:
  std::string input_;
  StdioFile wrapped_;
  TiffStream io_;
  TiffHandle tiff_;  // declared after the stream it reads
  MallocBlock<uint8_t> row_;
  uint32_t next_ = 0;
};
