// The text layer's operators, a text object for each line of words. A line has one
// baseline, fitted to its words' baselines: drawn level where it is within a few
// degrees of level (each word at the fitted line's height at its middle, so that it
// stays where it stands), else along the line's one direction, each word placed from
// the one before (Td). Each word's glyphs, GLYPHLESS_ADVANCE wide at the line's font
// size, are stretched with Tz to span the word's box, drawn a little narrower where
// boxes touch, so that the words of a line stand apart by a gap readers see as a space.
#include "pdf_text_layer.h"

#include <math.h>
#include <stdio.h>

#include <vector>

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
};

Placed Place(const OcrWord& word, uint32_t pageLength) {
  const double bottom = static_cast<double>(pageLength);
  Placed at;
  at.x1 = word.baseX1;
  at.y1 = bottom - word.baseY1;
  at.x2 = word.baseX2;
  at.y2 = bottom - word.baseY2;
  at.length = hypot(at.x2 - at.x1, at.y2 - at.y1);
  if (at.length <= 0 || at.x2 < at.x1) {
    // No baseline to speak of: the box's bottom, left to right.
    at.x1 = word.left;
    at.x2 = word.right;
    at.y1 = at.y2 = bottom - word.bottom;
    at.length = at.x2 - at.x1;
  }
  return at;
}

// A line drawn within this angle of level is drawn level: at 2 degrees a word's ends
// lie less than a point from where they stand unless it is over 8 cm long, and
// readers take level text for lines best.
const double LEVEL_SLOPE = 0.0349;  // tan(2 degrees)
// The least gap between two words of a line, as a share of the font size: readers
// see a space in a gap of a tenth of the size (pdftotext) or more.
const double WORD_GAP = 0.15;

// One word of a line as it is drawn: its text's codes, and its span along the line's
// baseline from the line's origin.
struct Drawn {
  std::string codes;
  uint32_t units = 0;
  double from = 0, to = 0;
  double rise = 0;  // level lines: the baseline's height at the word's middle
};

// The line's baseline, fitted to its words' ends: its direction (*cosine, *sine) and
// a point on it, their centre. The words' own baselines, summed, give the direction
// (whatever way the line runs); a least-squares fit across it then corrects that
// direction by the spread of all the ends, so that the jitter of each word's whole-pel
// ends averages out over the line.
void FitLine(const std::vector<Placed>& placed, double* cosine, double* sine, double* centreX, double* centreY) {
  double dx = 0, dy = 0, sumX = 0, sumY = 0;
  for (const Placed& at : placed) {
    dx += at.x2 - at.x1;
    dy += at.y2 - at.y1;
    sumX += at.x1 + at.x2;
    sumY += at.y1 + at.y2;
  }
  const double count = 2.0 * static_cast<double>(placed.size());
  *centreX = sumX / count;
  *centreY = sumY / count;
  const double length = hypot(dx, dy);
  const double c0 = length > 0 ? dx / length : 1;
  const double s0 = length > 0 ? dy / length : 0;
  double across = 0, along = 0;
  for (const Placed& at : placed) {
    for (const auto& [x, y] : {std::pair<double, double>{at.x1, at.y1}, {at.x2, at.y2}}) {
      const double u = (x - *centreX) * c0 + (y - *centreY) * s0;
      const double v = -(x - *centreX) * s0 + (y - *centreY) * c0;
      across += u * v;
      along += u * u;
    }
  }
  const double correction = along > 0 ? across / along : 0;
  const double norm = hypot(1, correction);
  *cosine = (c0 - correction * s0) / norm;
  *sine = (s0 + correction * c0) / norm;
}

// Pulls two neighbouring words apart where they touch or overlap, so that gap lies
// between them: half the missing gap from each side, the rest from the other where
// one is short, no word losing more than half its width.
void OpenGap(Drawn* left, Drawn* right, double gap) {
  const double missing = gap - (right->from - left->to);
  if (missing <= 0) return;
  const double leftRoom = (left->to - left->from) / 2;
  const double rightRoom = (right->to - right->from) / 2;
  double fromLeft = missing / 2 < leftRoom ? missing / 2 : leftRoom;
  const double fromRight = missing - fromLeft < rightRoom ? missing - fromLeft : rightRoom;
  fromLeft = missing - fromRight < leftRoom ? missing - fromRight : leftRoom;
  left->to -= fromLeft;
  right->from += fromRight;
}

// A line as it is drawn: its direction, its origin (in pels from the page's bottom
// left) and font size, and its words along it.
struct Line {
  bool level = true;
  double cosine = 1, sine = 0;
  double originX = 0, originY = 0;
  double size = 0;
  std::vector<Drawn> words;
};

// Words [first, end) of page, one line of the recognition; false when none can be drawn.
bool MakeLine(const OcrPage& page, uint32_t first, uint32_t end, uint32_t pageLength, GlyphlessUse* use,
              Line* line) {
  std::vector<Placed> placed;
  double lineSize = 0;
  for (uint32_t i = first; i < end; ++i) {
    const OcrWord& word = page.words[i];
    Drawn one;
    one.codes = GlyphlessCodes(page.text + word.text, word.textBytes, &one.units, use);
    const Placed at = Place(word, pageLength);
    if (one.units == 0 || at.length <= 0) continue;
    // The line's height from descender to ascender line is the font size, so that a
    // word's extent above and below its baseline is close to its line's.
    if (lineSize == 0) lineSize = word.lineHeight > 0 ? word.lineHeight : static_cast<float>(word.bottom - word.top);
    placed.push_back(at);
    line->words.push_back(std::move(one));
  }
  if (line->words.empty()) return false;
  line->size = lineSize < 1 ? 1 : round(lineSize * 10) / 10;
  double cosine = 1, sine = 0, centreX = 0, centreY = 0;
  FitLine(placed, &cosine, &sine, &centreX, &centreY);
  line->level = cosine > 0 && fabs(sine) < LEVEL_SLOPE * cosine;
  line->cosine = line->level ? 1 : cosine;
  line->sine = line->level ? 0 : sine;
  const double slope = line->level ? sine / cosine : 0;
  // The first word's start on the fitted line.
  const double start = (placed[0].x1 - centreX) * cosine + (placed[0].y1 - centreY) * sine;
  line->originX = line->level ? placed[0].x1 : centreX + start * cosine;
  line->originY = line->level ? centreY + slope * (line->originX - centreX) : centreY + start * sine;
  for (size_t k = 0; k < line->words.size(); ++k) {
    const Placed& at = placed[k];
    Drawn& word = line->words[k];
    word.from = (at.x1 - line->originX) * line->cosine + (at.y1 - line->originY) * line->sine;
    word.to = (at.x2 - line->originX) * line->cosine + (at.y2 - line->originY) * line->sine;
    word.rise = line->level ? centreY + slope * ((at.x1 + at.x2) / 2 - centreX) - line->originY : 0;
  }
  for (size_t k = 0; k + 1 < line->words.size(); ++k)
    OpenGap(&line->words[k], &line->words[k + 1], WORD_GAP * line->size);
  return true;
}

// Where the recognition split one line of print into two lines (a wide gap, a
// column's edge), level lines at one height that meet get the same gap.
void OpenGapBetween(Line* before, Line* after) {
  if (!before->level || !after->level) return;
  Drawn& last = before->words.back();
  Drawn& next = after->words.front();
  const double size = before->size > after->size ? before->size : after->size;
  const double shift = after->originX - before->originX;  // after's place in before's terms
  if (fabs(before->originY + last.rise - (after->originY + next.rise)) > size / 4 || shift + next.from <= last.from)
    return;
  Drawn moved = next;
  moved.from += shift;
  moved.to += shift;
  OpenGap(&last, &moved, WORD_GAP * size);
  next.from = moved.from - shift;
}

// The line's text object, in text space (pels); *size is the font size set last.
void AppendLine(Line* line, const std::string& font, double* size, std::string* out) {
  *out += "BT\n";
  if (line->size != *size) {
    *size = line->size;
    *out += font + " ";
    AppendNumber(out, line->size, 1);
    *out += "Tf\n";
  }
  double atFrom = 0, atRise = 0;
  for (size_t k = 0; k < line->words.size(); ++k) {
    Drawn& word = line->words[k];
    if (k == 0) {
      if (line->level) {
        *out += "1 0 0 1 ";
      } else {
        AppendNumber(out, line->cosine, 5);
        AppendNumber(out, line->sine, 5);
        AppendNumber(out, -line->sine, 5);
        AppendNumber(out, line->cosine, 5);
      }
      AppendNumber(out, line->originX + word.from * line->cosine, 1);
      AppendNumber(out, line->originY + (line->level ? word.rise : word.from * line->sine), 1);
      *out += "Tm ";
    } else {
      // From the last word's start, along the line (and, level, to this word's height).
      AppendNumber(out, word.from - atFrom, 1);
      AppendNumber(out, line->level ? word.rise - atRise : 0, 1);
      *out += "Td ";
    }
    atFrom = word.from;
    atRise = line->level ? word.rise : 0;
    AppendNumber(out, 100.0 * (word.to - word.from) / (word.units * (GLYPHLESS_ADVANCE / 1000.0) * line->size), 1);
    // A space ends each word, the last of its line too, so that words read apart
    // where readers join lines the recognition kept apart (a line split at a wide
    // gap, specks on one height).
    *out += "Tz <" + word.codes + "0020> Tj\n";
  }
  *out += "ET\n";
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
  out += "0 0 cm\n3 Tr\n";
  std::vector<Line> lines;
  uint32_t first = 0;
  for (uint32_t i = 0; i < page.wordCount; ++i) {
    if (!page.words[i].lineEnd && i + 1 < page.wordCount) continue;
    Line line;
    if (MakeLine(page, first, i + 1, length, use, &line)) lines.push_back(std::move(line));
    first = i + 1;
  }
  if (!lines.empty()) use->Add(0x20);
  for (size_t k = 0; k + 1 < lines.size(); ++k) OpenGapBetween(&lines[k], &lines[k + 1]);
  double size = -1;
  for (Line& line : lines) AppendLine(&line, font, &size, &out);
  out += "Q\n";
  return out;
}
