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

// Writes the Type 0 font (Identity-H, a ToUnicode map from each code to the UTF-16
// value it is) with its descendant CIDFontType2, descriptor, font program and
// CIDToGIDMap; *font is the Type 0 font's object number.
bool WriteGlyphlessFont(PdfWriter* writer, uint32_t* font);
