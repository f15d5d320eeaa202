// The text layer's operators. A word is drawn from the start of its baseline along
// the baseline's direction; its glyphs, each GLYPHLESS_ADVANCE wide at the line's
// font size, are stretched with Tz to span the word's box. A space follows each word
// but the last of its line, stretched to reach the next word, so that the words of a
// line read apart and copied text has its spaces.
#include "pdf_text_layer.h"

#include <math.h>
#include <stdio.h>

#include "glyphless_font.h"

namespace {

// value with at most decimals digits after the point, without trailing zeros.
void AppendNumber(std::string* out, double value, int decimals) {
  char text[48];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string number = text;
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  if (number == "-0") number = "0";
  *out += number;
  out->push_back(' ');
}

// The next code point of UTF-8 text at *at, which it passes; U+FFFD for a byte that
// does not start a well-formed sequence.
uint32_t NextCodePoint(const uint8_t* text, uint32_t bytes, uint32_t* at) {
  const uint8_t lead = text[(*at)++];
  if (lead < 0x80) return lead;
  uint32_t extra = 0;
  uint32_t point = 0;
  uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    point = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    point = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    point = lead & 0x07;
    least = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (uint32_t i = 0; i < extra; ++i) {
    if (*at >= bytes || (text[*at] & 0xC0) != 0x80) return 0xFFFD;
    point = (point << 6) | (text[(*at)++] & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0xFFFD;
  return point;
}

struct Placed {
  double x1, y1, x2, y2;  // the baseline, in PDF units
  double length;          // along it
  double cosine, sine;
};

Placed Place(const OcrWord& word, uint32_t pageLength, double unitsPerPel) {
  Placed at;
  at.x1 = word.baseX1 * unitsPerPel;
  at.y1 = (static_cast<double>(pageLength) - word.baseY1) * unitsPerPel;
  at.x2 = word.baseX2 * unitsPerPel;
  at.y2 = (static_cast<double>(pageLength) - word.baseY2) * unitsPerPel;
  at.length = hypot(at.x2 - at.x1, at.y2 - at.y1);
  if (at.length <= 0) {
    // No baseline to speak of: the box's bottom, left to right.
    at.x1 = word.left * unitsPerPel;
    at.x2 = word.right * unitsPerPel;
    at.y1 = at.y2 = (static_cast<double>(pageLength) - word.bottom) * unitsPerPel;
    at.length = at.x2 - at.x1;
  }
  at.cosine = at.length > 0 ? (at.x2 - at.x1) / at.length : 1;
  at.sine = at.length > 0 ? (at.y2 - at.y1) / at.length : 0;
  // A baseline within a twentieth of a degree of level is drawn level, at its mean
  // height, so that the usual page needs no rotation in its text matrices.
  if (fabs(at.sine) < 0.001 && at.cosine > 0) {
    at.y1 = at.y2 = (at.y1 + at.y2) / 2;
    at.length = at.x2 - at.x1;
    at.cosine = 1;
    at.sine = 0;
  }
  return at;
}

// Sets the text matrix to draw from (x, y) along the placed direction.
void AppendMatrix(std::string* out, const Placed& at, double x, double y) {
  AppendNumber(out, at.cosine, 5);
  AppendNumber(out, at.sine, 5);
  AppendNumber(out, -at.sine, 5);
  AppendNumber(out, at.cosine, 5);
  AppendNumber(out, x, 2);
  AppendNumber(out, y, 2);
  *out += "Tm ";
}

// Tz for units codes to span extent at size.
double Stretch(double extent, uint32_t units, double size) {
  return 100.0 * extent / (units * (GLYPHLESS_ADVANCE / 1000.0) * size);
}

}  // namespace

std::string GlyphlessCodes(const char* text, uint32_t bytes, uint32_t* units) {
  static const char HEX[] = "0123456789ABCDEF";
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text);
  std::string codes;
  *units = 0;
  for (uint32_t at = 0; at < bytes;) {
    uint32_t point = NextCodePoint(data, bytes, &at);
    if (point > 0xFFFF) point = 0xFFFD;
    for (int shift = 12; shift >= 0; shift -= 4) codes.push_back(HEX[(point >> shift) & 15]);
    ++*units;
  }
  return codes;
}

std::string TextLayerOperators(const OcrPage& page, uint32_t length, double unitsPerPel, const std::string& font) {
  if (page.wordCount == 0) return "";
  std::string out = "BT\n3 Tr\n";
  double size = -1;
  for (uint32_t i = 0; i < page.wordCount; ++i) {
    const OcrWord& word = page.words[i];
    uint32_t units = 0;
    const std::string codes = GlyphlessCodes(page.text + word.text, word.textBytes, &units);
    const Placed at = Place(word, length, unitsPerPel);
    if (units == 0 || at.length <= 0) continue;
    // The line's height from descender to ascender line is the font size, so that a
    // word's extent above and below its baseline is close to its line's.
    double lineSize = (word.lineHeight > 0 ? word.lineHeight : static_cast<float>(word.bottom - word.top)) *
                      unitsPerPel;
    if (lineSize < 1) lineSize = 1;
    lineSize = round(lineSize * 100) / 100;
    if (lineSize != size) {
      size = lineSize;
      out += font + " ";
      AppendNumber(&out, size, 2);
      out += "Tf\n";
    }
    AppendMatrix(&out, at, at.x1, at.y1);
    AppendNumber(&out, Stretch(at.length, units, size), 2);
    out += "Tz <" + codes + "> Tj";
    // The space reaches from this word's end to where the next word of its line
    // starts, measured along this word's baseline.
    if (!word.lineEnd && i + 1 < page.wordCount) {
      const Placed next = Place(page.words[i + 1], length, unitsPerPel);
      double gap = (next.x1 - at.x2) * at.cosine + (next.y1 - at.y2) * at.sine;
      if (gap < size / 100) gap = size / 100;
      out += " ";
      AppendNumber(&out, Stretch(gap, 1, size), 2);
      out += "Tz <0020> Tj";
    }
    out += "\n";
  }
  out += "ET\n";
  return out;
}
