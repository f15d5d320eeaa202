// Text recognition lives in a module of its own, loaded only for --ocr: libtesseract,
// Leptonica and the dozen libraries they bring cost every other run of cmptool their
// load and start-up. Only C types cross between the two; one entry gives the table of
// the module's calls.
#pragma once

#include <stdint.h>

extern "C" {

// A recognised word, in pels of the page: origin at its top left, x to the right, y
// down.
struct OcrWord {
  int32_t left, top, right, bottom;  // its box; right and bottom exclusive
  // Its baseline, from (baseX1, baseY1) at the word's start to (baseX2, baseY2) at
  // its end.
  int32_t baseX1, baseY1, baseX2, baseY2;
  float lineHeight;  // its line's text height, from the descender line to the ascender line
  uint32_t text;     // where its UTF-8 text starts in the page's text
  uint32_t textBytes;
  uint32_t lineEnd;  // 1 for the last word of its line
};

// What one page gave, valid until the engine's next read or its close.
struct OcrPage {
  const OcrWord* words;  // in reading order
  uint32_t wordCount;
  const char* text;   // the words' texts, one after another
  const char* plain;  // with OCR_PLAIN_TEXT: the page as plain text, a line of it a line
};

typedef struct OcrEngine OcrEngine;

enum OcrResult : int32_t {
  OCR_OK = 0,
  OCR_NO_LANGUAGE = 1,  // message: the languages whose data is not installed, joined by '+'
  OCR_FAILED = 2,       // message: what failed
};

enum : uint32_t { OCR_PLAIN_TEXT = 1 };

struct OcrCalls {
  // One engine for languages ("eng", "eng+deu"); one engine serves one thread at a
  // time. *engine is null unless OCR_OK.
  int32_t (*open)(const char* languages, OcrEngine** engine, char* message, uint32_t capacity);
  // Recognises a bilevel page: length rows of stride bytes, a pel a bit, the most
  // significant bit first, 1 for black; dpi its resolution. flags: OCR_PLAIN_TEXT for
  // the page's plain text too (which costs Tesseract another walk over its results).
  int32_t (*read)(OcrEngine* engine, const uint8_t* rows, uint32_t width, uint32_t length, uint32_t stride,
                  uint32_t dpi, uint32_t flags, OcrPage* page, char* message, uint32_t capacity);
  void (*close)(OcrEngine* engine);
};

// The module's one entry.
typedef const OcrCalls* (*OcrCallsFn)();
}

// The module's name and its entry's.
#define OCR_MODULE "cmptool_ocr"
#define OCR_CALLS_ENTRY "CmptoolOcrCalls"
