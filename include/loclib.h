// The host's localization library (TEVLOCN): the four lookups the driver imports (the
// host's library provides them) for the format's display name and the version
// warning's texts.
// On Win32 they are imported by ordinal (the numbers below). A built-in English text
// is its own lookup key.
#pragma once

#include "viv_api.h"

VIV_BEGIN_C
  // 64: reference to the translation of text, or null; *size receives the byte count,
  // closing zero included, of the text to use (the translation's, or text's own).
  const void* VIV_API LocMessageFind(const char* text, uint32_t* size);
  // 67: copies the translation behind reference, with its zero, into destination.
  char* VIV_API LocMessageCopy(char* destination, const void* reference, uint32_t size);
  // 70: address of the text to show (translation or text), zero-terminated; may be buffer.
  const char* VIV_API LocTextGet(char* buffer, const char* text, uint32_t size);
  // 71: length without the zero of the text to show for text.
  uint32_t VIV_API LocTextLength(const char* text);
VIV_END_C
