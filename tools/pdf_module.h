// The PDF writer lives in a module of its own, loaded only when a PDF is asked for:
// libqpdf and the crypto library it brings cost every other run of cmptool over a
// millisecond of start-up. Its one entry takes plain values and calls back for the
// pages' coded bytes, so nothing but C types crosses between the two.
#pragma once

#include <stdint.h>
#include <stdio.h>

extern "C" {

// How the writer reaches the pages' bytes while it writes the file.
struct PdfPageCalls {
  void* context;
  // Opens page index (0 = the first) again for its bytes: 0 or a driver error code.
  int32_t (*open)(void* context, uint32_t index);
  // The page's next coded bytes, most significant bit first; *got 0 at the end. 0 or
  // a driver error code.
  int32_t (*next)(void* context, uint32_t index, uint8_t* buffer, uint32_t capacity, uint32_t* got);
  void (*close)(void* context, uint32_t index);
};

// Writes a PDF of count pages to stream (which stays open): page i of sizes[2 i]
// columns and sizes[2 i + 1] rows at dpi, its Group 4 bytes embedded as a
// CCITTFaxDecode image with K -1. 0, or an error code with a message in text.
typedef int32_t (*PdfWriteFn)(FILE* stream, const uint32_t* sizes, uint32_t count, uint32_t dpi,
                              const PdfPageCalls* calls, char* text, uint32_t capacity);
}

// The module's name and its entry's.
#define PDF_MODULE "cmptool_pdf"
#define PDF_WRITE_ENTRY "CmptoolWritePdf"
