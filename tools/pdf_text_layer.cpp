// The text layer's operators. A word is drawn from the start of its baseline along
// the baseline's direction; its glyphs, each GLYPHLESS_ADVANCE wide at the line's
// font size, are stretched with Tz to span the word's box. Each word is placed from
// the start of the one before (Td), or by a text matrix of its own where the baseline
// is not level.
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
  double x1, y1, x2, y2;  // the baseline, in pels from the page's bottom left
  double length;          // along it
  double cosine, sine;
};

Placed Place(const OcrWord& word, uint32_t pageLength) {
  const double bottom = static_cast<double>(pageLength);
  Placed at;
  at.x1 = word.baseX1;
  at.y1 = bottom - word.baseY1;
  at.x2 = word.baseX2;
  at.y2 = bottom - word.baseY2;
  at.length = hypot(at.x2 - at.x1, at.y2 - at.y1);
  if (at.length <= 0) {
    // No baseline to speak of: the box's bottom, left to right.
    at.x1 = word.left;
    at.x2 = word.right;
    at.y1 = at.y2 = bottom - word.bottom;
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

}  // namespace

std::string GlyphlessCodes(const char* text, uint32_t bytes, uint32_t* units, GlyphlessUse* use) {
  static const char HEX[] = "0123456789ABCDEF";
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text);
  std::string codes;
  *units = 0;
  for (uint32_t at = 0; at < bytes;) {
    uint32_t point = NextCodePoint(data, bytes, &at);
    if (point > 0xFFFF) point = 0xFFFD;
    use->Add(point);
    for (int shift = 12; shift >= 0; shift -= 4) codes.push_back(HEX[(point >> shift) & 15]);
    ++*units;
  }
  return codes;
}

std::string TextLayerOperators(const OcrPage& page, uint32_t length, double unitsPerPel, const std::string& font,
                               GlyphlessUse* use) {
  if (page.wordCount == 0) return "";
  // Text space in pels, so that the positions are the recognition's own whole numbers.
  std::string out = "q ";
  AppendNumber(&out, unitsPerPel, 6);
  out += "0 0 ";
  AppendNumber(&out, unitsPerPel, 6);
  out += "0 0 cm\nBT\n3 Tr\n";
  double size = -1;
  bool level = false;  // whether the last text matrix was level, so that Td can follow it
  double lineX = 0;
  double lineY = 0;
  for (uint32_t i = 0; i < page.wordCount; ++i) {
    const OcrWord& word = page.words[i];
    uint32_t units = 0;
    std::string codes = GlyphlessCodes(page.text + word.text, word.textBytes, &units, use);
    const Placed at = Place(word, length);
    if (units == 0 || at.length <= 0) continue;
    // The line's height from descender to ascender line is the font size, so that a
    // word's extent above and below its baseline is close to its line's.
    double lineSize = word.lineHeight > 0 ? word.lineHeight : static_cast<float>(word.bottom - word.top);
    lineSize = lineSize < 1 ? 1 : round(lineSize * 10) / 10;
    if (lineSize != size) {
      size = lineSize;
      out += font + " ";
      AppendNumber(&out, size, 1);
      out += "Tf\n";
    }
    if (at.sine == 0 && level) {
      // From the last word's start.
      AppendNumber(&out, at.x1 - lineX, 1);
      AppendNumber(&out, at.y1 - lineY, 1);
      out += "Td ";
    } else {
      AppendNumber(&out, at.cosine, 5);
      AppendNumber(&out, at.sine, 5);
      AppendNumber(&out, -at.sine, 5);
      AppendNumber(&out, at.cosine, 5);
      AppendNumber(&out, at.x1, 1);
      AppendNumber(&out, at.y1, 1);
      out += "Tm ";
    }
    level = at.sine == 0;
    lineX = at.x1;
    lineY = at.y1;
    AppendNumber(&out, 100.0 * at.length / (units * (GLYPHLESS_ADVANCE / 1000.0) * size), 1);
    // A space ends each word but the last of its line, so that the words of a line
    // read apart.
    if (!word.lineEnd && i + 1 < page.wordCount) {
      codes += "0020";
      use->Add(0x20);
    }
    out += "Tz <" + codes + "> Tj\n";
  }
  out += "ET\nQ\n";
  return out;
}
