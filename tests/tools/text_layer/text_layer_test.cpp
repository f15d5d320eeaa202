// The text layer's parts that no PDF reader checks: the glyphless TrueType program's
// table directory and checksums, the UTF-8 to code conversion on malformed or
// out-of-range text, and where the operators put a word.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>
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

TEST(TextLayer, WordsSpanTheirBoxesOnTheirBaselinesInvisibly) {
  // "one two" on a line whose baseline is 10 pels above the boxes' bottom, then
  // "three" on a baseline that rises one pel in ten (about 5.7 degrees).
  OcrWord words[3] = {Word(100, 200, 220, 250, 0, 3, false), Word(260, 200, 400, 250, 3, 3, true),
                      Word(100, 400, 300, 450, 6, 5, true)};
  words[2].baseY1 = 440;
  words[2].baseY2 = 420;
  const OcrPage page = {words, 3, "onetwothree", ""};
  GlyphlessUse use;
  const std::string operators = TextLayerOperators(page, 1000, 0.24, "/Ocr", &use);
  const std::vector<std::string> tokens = Tokens(operators);
  ASSERT_EQ(Operands(tokens, "Tr", 1), (std::vector<std::vector<std::string>>{{"3"}}));
  EXPECT_EQ(Operands(tokens, "cm", 6), (std::vector<std::vector<std::string>>{{"0.24", "0", "0", "0.24", "0", "0"}}));
  EXPECT_EQ(Operands(tokens, "Tf", 2), (std::vector<std::vector<std::string>>{{"/Ocr", "50"}}));
  const auto shown = Operands(tokens, "Tj", 1);
  // The first word ends with a space, the last of each line does not.
  EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"<006F006E00650020>"}, {"<00740077006F>"},
                                                          {"<00740068007200650065>"}}));
  // Stretched so that its own glyphs (not the space) span the box: units x half the
  // font size x Tz / 100.
  const auto stretch = Operands(tokens, "Tz", 1);
  ASSERT_EQ(stretch.size(), 3u);
  EXPECT_NEAR(3 * 25 * std::stod(stretch[0][0]) / 100, 120, 0.05);
  EXPECT_NEAR(3 * 25 * std::stod(stretch[1][0]) / 100, 140, 0.05);
  EXPECT_NEAR(5 * 25 * std::stod(stretch[2][0]) / 100, hypot(200, 20), 0.05);
  // Baselines from the page's bottom: 1000 - 240 = 760; the second word moves from
  // the first's start; the sloped one has a matrix of its own.
  const auto matrices = Operands(tokens, "Tm", 6);
  ASSERT_EQ(matrices.size(), 2u);
  EXPECT_EQ(matrices[0], (std::vector<std::string>{"1", "0", "0", "1", "100", "760"}));
  EXPECT_EQ(Operands(tokens, "Td", 2), (std::vector<std::vector<std::string>>{{"160", "0"}}));
  EXPECT_NEAR(std::stod(matrices[1][0]), cos(atan2(20, 200)), 1e-5);
  EXPECT_NEAR(std::stod(matrices[1][1]), sin(atan2(20, 200)), 1e-5);
  EXPECT_EQ(matrices[1][4], "100");
  EXPECT_EQ(matrices[1][5], "560");
  EXPECT_EQ(tokens.back(), "Q");
}

TEST(TextLayer, APageWithoutWordsHasNone) {
  const OcrPage page = {nullptr, 0, "", ""};
  GlyphlessUse use;
  EXPECT_EQ(TextLayerOperators(page, 1000, 0.24, "/Ocr", &use), "");
}
