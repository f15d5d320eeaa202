// Bounded text building for the version gate: every routine writes within the
// buffer it was given, cuts what does not fit and leaves the text zero-terminated.
#pragma once

#include <stdint.h>

// A text being built in a caller's buffer of size bytes (at least 1).
struct TextBuffer {
  char* data;
  uint32_t size;    // bytes of data, the terminating zero included
  uint32_t length;  // characters written so far, always below size
};

// An argument of TextAppendFormat: a signed number for "%d" or a text for "%s".
enum TextArgKind : uint32_t { TEXT_ARG_NUMBER, TEXT_ARG_TEXT };
struct TextArg {
  TextArgKind kind;
  int32_t number;
  const char* text;  // null prints nothing
};

inline TextArg TextNumber(int32_t number) { return TextArg{TEXT_ARG_NUMBER, number, nullptr}; }
inline TextArg TextString(const char* text) { return TextArg{TEXT_ARG_TEXT, 0, text}; }

// Starts an empty text in data; size 0 leaves the buffer untouched and takes nothing.
void TextStart(TextBuffer* out, char* data, uint32_t size);
// Appends text as it stands: a '%' in it is an ordinary character.
void TextAppend(TextBuffer* out, const char* text);
// Appends four lower-case hexadecimal digits of value.
void TextAppendHex4(TextBuffer* out, uint16_t value);
// Appends format with its placeholders replaced: "%d" by the next argument when that
// is a number, "%s" by the next argument when that is a text, "%%" by '%'. Any other
// '%' sequence, and a placeholder whose next argument is missing or of the other
// kind, is copied as it stands and uses no argument.
void TextAppendFormat(TextBuffer* out, const char* format, const TextArg* args, uint32_t count);
