// Bounded text helpers for module code, which links no C runtime beyond the basic
// memory and string functions every Win32 system has.
#pragma once

#include <stddef.h>

// Length of text, counting at most limit characters.
inline size_t VivTextLength(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}
