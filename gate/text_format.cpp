// Bounded text building: appending, hexadecimal digits and "%d"/"%s" placeholders.
#include "gate/text_format.h"

void TextStart(TextBuffer* out, char* data, uint32_t size) {
  out->data = data;
  out->size = size;
  out->length = 0;
  // With size 0 there is no byte even for the zero, so data is not written.
  if (size != 0) data[0] = 0;
}

static void AppendChars(TextBuffer* out, const char* text, uint32_t count) {
  // The loop below would copy nothing at size 0, but the closing zero would still land outside the
  // buffer.
  if (out->size == 0) return;
  uint32_t i = 0;
  while (i < count && text[i] != 0 && out->length + 1 < out->size) out->data[out->length++] = text[i++];
  out->data[out->length] = 0;
}

void TextAppend(TextBuffer* out, const char* text) {
  if (text != nullptr) AppendChars(out, text, UINT32_MAX);
}

void TextAppendHex4(TextBuffer* out, uint16_t value) {
  static const char digits[] = "0123456789abcdef";
  const char hex[4] = {digits[(value >> 12) & 0xF], digits[(value >> 8) & 0xF],
                       digits[(value >> 4) & 0xF], digits[value & 0xF]};
  // hex has no terminating zero, so the count of 4 is what ends the copy.
  AppendChars(out, hex, 4);
}

static void AppendNumber(TextBuffer* out, int32_t number) {
  // The magnitude as unsigned, so that the most negative number needs no negation.
  uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
  char digits[11];
  uint32_t count = 0;
  do {
    // Digits fill the array from its end, lowest first: for -42, '2' goes to index 10 and '4' to
    // index 9, and the copy starts at 11 - 2 = 9. The largest magnitude, 2147483648, takes ten
    // places.
    digits[sizeof digits - 1 - count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) AppendChars(out, "-", 1);
  AppendChars(out, digits + sizeof digits - count, count);
}

void TextAppendFormat(TextBuffer* out, const char* format, const TextArg* args, uint32_t count) {
  if (format == nullptr) return;
  uint32_t next = 0;
  const char* run = format;  // start of the characters not yet copied
  const char* at = format;
  while (*at != 0) {
    // A '%' that ends the format has the terminating zero as at[1], so it matches no placeholder
    // and stays in the run.
    if (at[0] != '%' || (at[1] != 'd' && at[1] != 's' && at[1] != '%')) {
      ++at;
      continue;
    }
    AppendChars(out, run, static_cast<uint32_t>(at - run));
    if (at[1] == '%') {
      AppendChars(out, "%", 1);
    } else {
      const TextArgKind wanted = at[1] == 'd' ? TEXT_ARG_NUMBER : TEXT_ARG_TEXT;
      if (next < count && args[next].kind == wanted) {
        if (wanted == TEXT_ARG_NUMBER) AppendNumber(out, args[next].number);
        else TextAppend(out, args[next].text);
        ++next;
      } else {
        // next stays put, so a later placeholder of the right kind can still take this argument.
        AppendChars(out, at, 2);
      }
    }
    at += 2;
    run = at;
  }
  AppendChars(out, run, static_cast<uint32_t>(at - run));
}
