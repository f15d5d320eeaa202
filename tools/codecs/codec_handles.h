// Owners of what libtiff, libpng and the C library hand out, each freeing its object
// when it goes, and the one libpng error handler of the tool. Native build only.
#pragma once

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include <png.h>
#include <tiffio.h>

#include "stdio_file.h"

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
// A TIFF handle. Over the tool's streams (OpenTiffStream) its close also flushes what
// a writing handle holds, and leaves the stream open.
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct MallocFree {
  void operator()(void* block) const { free(block); }
};
// A block from malloc or calloc.
template <typename T>
using MallocBlock = std::unique_ptr<T, MallocFree>;

// Where libpng's error handler leaves its text and jumps back to: the setjmp of the
// function that made the calls. That function holds only plain values and owners made
// before its setjmp, so the jump skips no destructor.
struct PngError {
  jmp_buf jump;
  char text[256];
};
// The handlers every libpng struct of the tool is made with, its error pointer a
// PngError: an error keeps libpng's text and jumps; warnings are not the tool's concern.
void OnPngError(png_structp png, png_const_charp message);
void OnPngWarning(png_structp png, png_const_charp message);

// A libpng read or write struct and its info struct, made with the tool's handlers and
// destroyed together. png (and info) are null when libpng could not make them.
class PngStructs {
 public:
  enum Kind { READ, WRITE };
  PngStructs(Kind kind, PngError* error);
  ~PngStructs();
  PngStructs(const PngStructs&) = delete;
  PngStructs& operator=(const PngStructs&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;

 private:
  Kind kind_;
};
