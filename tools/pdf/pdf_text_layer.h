// A page's recognised words as invisible PDF text (render mode 3) in the glyphless
// font, a text object for each line: each word at its box, on its line's one
// baseline (level where the line is within two degrees of level), scaled horizontally
// to the box's width but for a gap between words that readers see, in reading order,
// each followed by a space, so that search, copy and text extraction find the words
// where they stand and apart.
#pragma once

#include <stdint.h>

#include <string>

#include "glyphless_font.h"
#include "ocr_module.h"

// The content operators of page's words for a page of length pels; unitsPerPel is
// the PDF units a pel spans. font names the glyphless font in the page's resources;
// the codes drawn join use. "" when the page has no words.
std::string TextLayerOperators(const OcrPage& page, uint32_t length, double unitsPerPel, const std::string& font,
                               GlyphlessUse* use);

// The UTF-16 code units of UTF-8 text as hexadecimal digits, four a unit, for a
// string in the glyphless font; a character beyond the Basic Multilingual Plane, or a
// byte that is not UTF-8, becomes U+FFFD. *units is how many units it holds; they
// join use.
std::string GlyphlessCodes(const char* text, uint32_t bytes, uint32_t* units, GlyphlessUse* use);
