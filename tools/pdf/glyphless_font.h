// The font of an invisible text layer: every character code is one glyph that draws
// nothing and advances half an em, so a word is placed by scaling it to its box,
// while copying and searching give the real text through the font's ToUnicode map.
#pragma once

#include <stdint.h>

#include <string>

class PdfWriter;

// The glyph advance of every code, in thousandths of the font size.
enum : uint32_t { GLYPHLESS_ADVANCE = 500 };
// Where the glyphs' ascender and descender lines lie, in thousandths of the font
// size above and below the baseline: what text extraction takes as a word's height.
enum : uint32_t { GLYPHLESS_ASCENT = 800, GLYPHLESS_DESCENT = 200 };

// The font program: a TrueType font of two glyphs (.notdef and the one every code
// maps to), both empty.
std::string GlyphlessTrueType();

// zlib's deflate of size bytes at data into *packed, for a /FlateDecode stream.
bool Deflate(const void* data, size_t size, std::string* packed);

// The codes a document's text used, each the UTF-16 value it stands for: the font's
// maps need to cover these and no more.
struct GlyphlessUse {
  bool blocks[256] = {};  // by high byte
  uint32_t largest = 0;
  void Add(uint32_t code) {
    blocks[(code >> 8) & 0xff] = true;
    if (code > largest) largest = code;
  }
};

// The CIDToGIDMap's bytes: every CID up to the largest used shows glyph 1, two bytes
// (big-endian) a CID.
std::string GlyphlessCidToGid(const GlyphlessUse& use);

// Writes the Type 0 font as object font (reserved by the caller): Identity-H, a
// ToUnicode map from each code used to the UTF-16 value it is, and its descendant
// CIDFontType2 with descriptor, font program and CIDToGIDMap.
bool WriteGlyphlessFont(PdfWriter* writer, uint32_t font, const GlyphlessUse& use);
