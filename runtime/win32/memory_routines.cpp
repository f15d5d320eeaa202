// The few C library routines the module's code needs (the compiler also emits calls to
// memcpy and memset for copies of records), so that the Win32 module imports no C
// runtime at all. Plain byte loops: the module moves small records and names.
#include <stddef.h>

// Keeps the compiler from turning these loops back into calls of themselves.
#define VIV_PLAIN_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

VIV_PLAIN_LOOP void* memcpy(void* destination, const void* source, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  while (count--) *to++ = *from++;
  return destination;
}

VIV_PLAIN_LOOP void* memmove(void* destination, const void* source, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  if (to < from) {
    while (count--) *to++ = *from++;
  } else {
    while (count--) to[count] = from[count];
  }
  return destination;
}

VIV_PLAIN_LOOP void* memset(void* destination, int value, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  while (count--) *to++ = static_cast<unsigned char>(value);
  return destination;
}

VIV_PLAIN_LOOP int memcmp(const void* left, const void* right, size_t count) {
  const unsigned char* a = static_cast<const unsigned char*>(left);
  const unsigned char* b = static_cast<const unsigned char*>(right);
  for (; count--; ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

VIV_PLAIN_LOOP size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

VIV_PLAIN_LOOP char* strchr(const char* text, int c) {
  const char wanted = static_cast<char>(c);
  for (;; ++text) {
    if (*text == wanted) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

VIV_PLAIN_LOOP int strncmp(const char* left, const char* right, size_t count) {
  for (; count--; ++left, ++right) {
    const unsigned char a = static_cast<unsigned char>(*left);
    const unsigned char b = static_cast<unsigned char>(*right);
    if (a != b) return a < b ? -1 : 1;
    if (a == '\0') return 0;
  }
  return 0;
}

}  // extern "C"
