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
#include "tiff_io.h"
#include "tool.h"

// Decodes row y of tiff's current directory into row (TIFFScanlineSize bytes, as
// libtiff gives it). False with *message saying what and where, e.g. "bad code word at
// row 120" or "data ends at row 613 of 3300"; rows are counted from 0. Rows must be
// asked for in order, from 0.
bool DecodeTiffRow(TIFF* tiff, uint32_t y, uint32_t length, uint8_t* row, std::string* message);

// A page's coded Group 4 bytes decoded row by row: 1 is black, rows of (width + 7) / 8
// bytes. The bytes are wrapped as a TIFF in a temporary file, declared one row longer
// than the page, so that Finish can tell whether the data ends where the page does.
class DecodedPage {
 public:
  DecodedPage() = default;
  DecodedPage(const DecodedPage&) = delete;
  DecodedPage& operator=(const DecodedPage&) = delete;

  // Takes the page's bytes from source (read to its end here); input names the page in
  // failures. False with failure set.
  bool Open(PageSource* source, const std::string& input, Failure* failure);
  // The next row, valid until the next call. False with failure set when the page is
  // damaged there.
  bool NextRow(const uint8_t** row, Failure* failure);
  // After the last row: false with failure set when the data goes on past the page's
  // length.
  bool Finish(Failure* failure);

  uint32_t width = 0;
  uint32_t length = 0;

 private:
  std::string input_;
  StdioFile wrapped_;
  TiffStream io_;
  TiffHandle tiff_;  // declared after the stream it reads
  MallocBlock<uint8_t> row_;
  uint32_t next_ = 0;
};
