// The text layer's parts that no PDF reader checks: the glyphless TrueType program's
// table directory and checksums, the UTF-8 to code conversion on malformed or
// out-of-range text, and where the operators put a word.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "glyphless_font.h"
#include "pdf_text_layer.h"

namespace {

uint32_t Be32(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(data.at(at + i));
  return value;
}

uint32_t Be16(const std::string& data, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(data.at(at))) << 8) | static_cast<uint8_t>(data.at(at + 1));
}

uint32_t Sum(const std::string& data, size_t at, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4; ++b) word = (word << 8) | (i + b < length ? static_cast<uint8_t>(data[at + i + b]) : 0u);
    sum += word;
  }
  return sum;
}

}  // namespace

TEST(GlyphlessFont, TablesAreWhereTheDirectorySaysWithTheirChecksums) {
  const std::string font = GlyphlessTrueType();
  ASSERT_GE(font.size(), 12u);
  EXPECT_EQ(Be32(font, 0), 0x00010000u);
  const uint32_t count = Be16(font, 4);
  std::map<std::string, std::pair<uint32_t, uint32_t>> tables;
  std::string last;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 12 + 16 * i;
    const std::string tag = font.substr(entry, 4);
    EXPECT_LT(last, tag) << "tables out of order";
    last = tag;
    const uint32_t offset = Be32(font, entry + 8);
    const uint32_t length = Be32(font, entry + 12);
    ASSERT_LE(offset + length, font.size()) << tag;
    EXPECT_EQ(offset % 4, 0u) << tag;
    // head's checksum is taken with its adjustment field as 0.
    uint32_t sum = Sum(font, offset, length);
    if (tag == "head") sum -= Be32(font, offset + 8);
    EXPECT_EQ(sum, Be32(font, entry + 4)) << tag;
    tables[tag] = {offset, length};
  }
  for (const char* needed : {"head", "hhea", "maxp", "hmtx", "loca", "glyf"}) EXPECT_EQ(tables.count(needed), 1u) << needed;
  EXPECT_EQ(Sum(font, 0, font.size()), 0xB1B0AFBAu);
  const uint32_t glyphs = Be16(font, tables["maxp"].first + 4);
  EXPECT_EQ(glyphs, 2u);
  EXPECT_EQ(Be16(font, tables["hhea"].first + 34), glyphs);  // an advance for each glyph
  for (uint32_t g = 0; g < glyphs; ++g) EXPECT_EQ(Be16(font, tables["hmtx"].first + 4 * g), GLYPHLESS_ADVANCE);
  EXPECT_EQ(tables["loca"].second, 2 * (glyphs + 1));
}

TEST(GlyphlessFont, EveryCodeUpToTheLargestUsedHasItsGlyph) {
  GlyphlessUse use;
  use.Add(0x41);
  use.Add(0x4e2d);
  use.Add(0x20);
  const std::string map = GlyphlessCidToGid(use);
  ASSERT_EQ(map.size(), 2u * (0x4e2d + 1));
  for (size_t cid : {size_t{0}, size_t{0x20}, size_t{0x41}, size_t{0x4e2d}}) EXPECT_EQ(Be16(map, 2 * cid), 1u) << cid;
}

TEST(GlyphlessCodes, EachCharacterIsItsUtf16ValueAndWhatCannotBeOneIsReplaced) {
  const struct {
    std::string text;
    std::string codes;
    uint32_t units;
  } cases[] = {
      {"Ab", "00410062", 2},
      {"\xC3\xA9t\xC3\xA9", "00E9007400E9", 3},   // é t é
      {"\xE2\x82\xAC", "20AC", 1},               // €
      {"\xEF\xAC\x81", "FB01", 1},               // the fi ligature
      {"\xF0\x9F\x98\x80", "FFFD", 1},           // beyond the Basic Multilingual Plane
      {"\xED\xA0\x80", "FFFD", 1},               // an encoded surrogate half
      {"\xC0\xAF", "FFFD", 1},                   // overlong
      {"a\xC3", "0061FFFD", 2},                  // cut short
      {"\xFF" "b", "FFFD0062", 2},               // no lead byte
      {"\xE2\x82" "x", "FFFD0078", 2},           // a lead byte whose sequence breaks off
  };
  for (const auto& c : cases) {
    GlyphlessUse use;
    uint32_t units = 0;
    EXPECT_EQ(GlyphlessCodes(c.text.data(), static_cast<uint32_t>(c.text.size()), &units, &use), c.codes) << c.codes;
    EXPECT_EQ(units, c.units) << c.codes;
  }
  GlyphlessUse use;
  uint32_t units = 0;
  GlyphlessCodes("a\xE2\x82\xAC", 4, &units, &use);
  EXPECT_TRUE(use.blocks[0x00] && use.blocks[0x20]);
  EXPECT_FALSE(use.blocks[0x01]);
  EXPECT_EQ(use.largest, 0x20ACu);
}

namespace {

// The operators' tokens, split at white space.
std::vector<std::string> Tokens(const std::string& operators) {
  std::istringstream in(operators);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

// The operands of each occurrence of op.
std::vector<std::vector<std::string>> Operands(const std::vector<std::string>& tokens, const std::string& op,
                                               size_t count) {
  std::vector<std::vector<std::string>> found;
  for (size_t i = count; i < tokens.size(); ++i)
    if (tokens[i] == op) found.emplace_back(tokens.begin() + static_cast<long>(i - count), tokens.begin() + static_cast<long>(i));
  return found;
}

OcrWord Word(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t text, uint32_t bytes, bool lineEnd) {
  OcrWord word = {};
  word.left = left;
  word.top = top;
  word.right = right;
  word.bottom = bottom;
  word.baseX1 = left;
  word.baseX2 = right;
  word.baseY1 = word.baseY2 = bottom - 10;
  word.lineHeight = 50;
  word.text = text;
  word.textBytes = bytes;
  word.lineEnd = lineEnd ? 1 : 0;
  return word;
}

}  // namespace

namespace {

// A word as the operators draw it, followed through the text state as a reader does:
// its codes, its text object (line), where its glyphs start and end (text space, pels
// from the page's bottom left) and its baseline's direction.
struct Shown {
  std::string codes;
  int line = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double cosine = 1, sine = 0;
};

std::vector<Shown> Follow(const std::vector<std::string>& tokens) {
  std::vector<Shown> shown;
  double size = 0, scale = 1;
  double m[6] = {1, 0, 0, 1, 0, 0};    // the line matrix (no word moves the text matrix by
  int line = -1;                       // more than its Td: each Td starts from the line's)
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& op = tokens[i];
    auto at = [&](size_t back) { return std::stod(tokens[i - back]); };
    if (op == "BT") {
      ++line;
    } else if (op == "Tf") {
      size = at(1);
    } else if (op == "Tz") {
      scale = at(1) / 100;
    } else if (op == "Tm") {
      for (int k = 0; k < 6; ++k) m[k] = at(6 - k);
    } else if (op == "Td") {
      m[4] += at(2) * m[0] + at(1) * m[2];
      m[5] += at(2) * m[1] + at(1) * m[3];
    } else if (op == "Tj") {
      Shown word;
      word.codes = tokens[i - 1].substr(1, tokens[i - 1].size() - 2);
      // Four hex digits a code; the trailing space's advance is no part of the word.
      double glyphs = static_cast<double>(word.codes.size() / 4);
      if (word.codes.size() >= 4 && word.codes.compare(word.codes.size() - 4, 4, "0020") == 0) glyphs -= 1;
      const double length = glyphs * (GLYPHLESS_ADVANCE / 1000.0) * size * scale;
      word.line = line;
      word.x1 = m[4];
      word.y1 = m[5];
      word.x2 = m[4] + length * m[0];
      word.y2 = m[5] + length * m[1];
      word.cosine = m[0];
      word.sine = m[1];
      shown.push_back(word);
    }
  }
  return shown;
}

std::vector<Shown> Draw(const std::vector<OcrWord>& words, const char* text) {
  const OcrPage page = {words.data(), static_cast<uint32_t>(words.size()), text, ""};
  GlyphlessUse use;
  return Follow(Tokens(TextLayerOperators(page, 1000, 0.24, "/Ocr", &use)));
}

}  // namespace

TEST(TextLayer, ALevelLineIsOneTextObjectOfWordsOverTheirBoxesInvisibly) {
  // "one two" on a line whose baseline is 10 pels above the boxes' bottom, apart.
  const std::vector<OcrWord> words = {Word(100, 200, 220, 250, 0, 3, false), Word(260, 200, 400, 250, 3, 3, true)};
  const OcrPage page = {words.data(), 2, "onetwo", ""};
  GlyphlessUse use;
  const std::string operators = TextLayerOperators(page, 1000, 0.24, "/Ocr", &use);
  const std::vector<std::string> tokens = Tokens(operators);
  ASSERT_EQ(Operands(tokens, "Tr", 1), (std::vector<std::vector<std::string>>{{"3"}}));
  EXPECT_EQ(Operands(tokens, "cm", 6), (std::vector<std::vector<std::string>>{{"0.24", "0", "0", "0.24", "0", "0"}}));
  EXPECT_EQ(Operands(tokens, "Tf", 2), (std::vector<std::vector<std::string>>{{"/Ocr", "50"}}));
  EXPECT_EQ(Operands(tokens, "BT", 0).size(), 1u);
  EXPECT_EQ(Operands(tokens, "Tm", 6), (std::vector<std::vector<std::string>>{{"1", "0", "0", "1", "100", "760"}}));
  EXPECT_EQ(Operands(tokens, "Td", 2), (std::vector<std::vector<std::string>>{{"160", "0"}}));
  // Every word ends with a space, the line's last too.
  EXPECT_EQ(Operands(tokens, "Tj", 1), (std::vector<std::vector<std::string>>{{"<006F006E00650020>"},
                                                                             {"<00740077006F0020>"}}));
  EXPECT_TRUE(use.blocks[0]);
  const std::vector<Shown> shown = Follow(tokens);
  ASSERT_EQ(shown.size(), 2u);
  // Each word's own glyphs (not its space) span its box: 1000 - 240 = 760 up.
  for (const auto& [word, left, right] : {std::tuple<size_t, double, double>{0, 100, 220}, {1, 260, 400}}) {
    EXPECT_NEAR(shown[word].x1, left, 0.05);
    EXPECT_NEAR(shown[word].x2, right, 0.1);
    EXPECT_NEAR(shown[word].y1, 760, 1e-9);
  }
  EXPECT_EQ(tokens.back(), "Q");
}

TEST(TextLayer, ALineHasOneDirectionLevelUnderTwoDegrees) {
  // A line rising 0.026 (1.5 degrees) whose words' baselines are whole pels, so that
  // each word's own slope jitters from 0 to 0.04; and a line rising one in ten.
  std::vector<OcrWord> gentle;
  for (int k = 0; k < 6; ++k) {
    OcrWord word = Word(100 + 150 * k, 300, 220 + 150 * k, 350, 0, 3, k == 5);
    word.baseY1 = static_cast<int32_t>(lround(340 - 0.026 * (word.left - 100)));
    word.baseY2 = static_cast<int32_t>(lround(340 - 0.026 * (word.right - 100)));
    gentle.push_back(word);
  }
  std::vector<Shown> shown = Draw(gentle, "one");
  ASSERT_EQ(shown.size(), 6u);
  for (const Shown& word : shown) {
    EXPECT_EQ(word.line, 0);
    EXPECT_EQ(word.sine, 0) << "drawn level";
    // At the fitted line's height at the word's middle: within half a pel of its own.
    const double middle = (word.x1 + word.x2) / 2;
    EXPECT_NEAR(word.y1, 1000 - (340 - 0.026 * (middle - 100)), 0.6);
  }
  std::vector<OcrWord> steep = {Word(100, 400, 300, 450, 0, 3, false), Word(340, 380, 500, 430, 0, 3, true)};
  steep[0].baseY1 = 440, steep[0].baseY2 = 420;
  steep[1].baseY1 = 416, steep[1].baseY2 = 400;
  shown = Draw(steep, "one");
  ASSERT_EQ(shown.size(), 2u);
  for (const Shown& word : shown) {
    EXPECT_NEAR(word.sine / word.cosine, 0.1, 1e-4) << "the line's one direction";
    // On the line through (100, 560) rising one in ten.
    EXPECT_NEAR(word.y1, 560 + 0.1 * (word.x1 - 100), 0.05);
  }
  EXPECT_NEAR(shown[1].x1, 340, 0.1);
  // A line running down the page (a page turned a quarter): drawn along it, downwards.
  std::vector<OcrWord> down = {Word(500, 100, 550, 300, 0, 3, false), Word(500, 340, 550, 500, 0, 3, true)};
  down[0].baseX1 = down[0].baseX2 = down[1].baseX1 = down[1].baseX2 = 510;
  down[0].baseY1 = 100, down[0].baseY2 = 300, down[1].baseY1 = 340, down[1].baseY2 = 500;
  shown = Draw(down, "one");
  ASSERT_EQ(shown.size(), 2u);
  for (const Shown& word : shown) {
    EXPECT_NEAR(word.cosine, 0, 1e-5);
    EXPECT_NEAR(word.sine, -1, 1e-5);
    EXPECT_NEAR(word.x1, 510, 0.05);
  }
  EXPECT_NEAR(shown[0].y1, 900, 0.1);
  EXPECT_NEAR(shown[1].y1, 660, 0.1);
  EXPECT_NEAR(shown[1].y2, 500, 0.1);
}

TEST(TextLayer, WordsThatTouchAreDrawnApartByAVisibleGap) {
  // Font size 50: a gap of 7.5 pels at least. "ab" and "cd" touch; "ef", a line of
  // its own at the same height, overlaps "cd" by 4 pels; "gh" lies well apart.
  std::vector<OcrWord> words = {Word(100, 200, 200, 250, 0, 2, false), Word(200, 200, 300, 250, 2, 2, true),
                                Word(296, 200, 396, 250, 4, 2, false), Word(500, 200, 600, 250, 6, 2, true)};
  const std::vector<Shown> shown = Draw(words, "abcdefgh");
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[2].line, 1);
  for (size_t k = 0; k + 1 < shown.size(); ++k) EXPECT_GE(shown[k + 1].x1 - shown[k].x2, 7.5 - 1e-6) << k;
  // Half the missing gap from each side: no edge moves more than it must.
  EXPECT_NEAR(shown[0].x2, 196.25, 0.1);
  EXPECT_NEAR(shown[1].x1, 203.75, 0.1);
  EXPECT_NEAR(shown[1].x2, 294.25, 0.1);
  EXPECT_NEAR(shown[2].x1, 301.75, 0.1);
  EXPECT_NEAR(shown[2].x2, 396, 0.1);
  EXPECT_NEAR(shown[3].x1, 500, 0.1);
}

TEST(TextLayer, APageWithoutWordsHasNone) {
  const OcrPage page = {nullptr, 0, "", ""};
  GlyphlessUse use;
  EXPECT_EQ(TextLayerOperators(page, 1000, 0.24, "/Ocr", &use), "");
}
