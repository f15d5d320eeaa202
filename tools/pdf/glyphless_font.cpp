// The glyphless font, made here: a TrueType program of two empty glyphs, and the PDF
// objects that make it a Type 0 font whose every two-byte code shows glyph 1 and
// means the UTF-16 value it is.
#include "glyphless_font.h"

#include <mutex>
#include <vector>

#include <zlib.h>

#include "pdf_writer.h"

namespace {

// ---- the TrueType program ---------------------------------------------------------

void U16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}

void U32(std::string* out, uint32_t value) {
  U16(out, value >> 16);
  U16(out, value & 0xffff);
}

// A signed 16-bit value as its two's complement.
void I16(std::string* out, int32_t value) { U16(out, static_cast<uint32_t>(value) & 0xffff); }

uint32_t Checksum(const std::string& data) {
  uint32_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t word = 0;
    for (size_t b = 0; b < 4; ++b) word = (word << 8) | (i + b < data.size() ? static_cast<uint8_t>(data[i + b]) : 0u);
    sum += word;
  }
  return sum;
}

const int32_t UNITS_PER_EM = 1000;
const uint32_t GLYPHS = 2;

std::string Head() {
  std::string t;
  U32(&t, 0x00010000);  // version
  U32(&t, 0x00010000);  // font revision
  U32(&t, 0);           // checksum adjustment, set once the whole font is made
  U32(&t, 0x5F0F3CF5);  // magic number
  U16(&t, 0x000B);      // baseline at y 0, left side bearing at x 0, integer scaling
  U16(&t, UNITS_PER_EM);
  U32(&t, 0);  // created and modified: none, so that every document holds the same bytes
  U32(&t, 0);
  U32(&t, 0);
  U32(&t, 0);
  for (int i = 0; i < 4; ++i) I16(&t, 0);  // the glyphs' bounding box: they have no outline
  U16(&t, 0);                              // mac style
  U16(&t, 6);                              // smallest readable size in pels
  I16(&t, 2);                              // font direction hint: left to right, with neutrals
  I16(&t, 0);                              // short offsets in loca
  I16(&t, 0);                              // glyph data format
  return t;
}

std::string Hhea() {
  std::string t;
  U32(&t, 0x00010000);
  I16(&t, GLYPHLESS_ASCENT);
  I16(&t, -static_cast<int32_t>(GLYPHLESS_DESCENT));
  I16(&t, 0);                  // line gap
  U16(&t, GLYPHLESS_ADVANCE);  // widest advance
  I16(&t, 0);                  // least left side bearing
  I16(&t, 0);                  // least right side bearing
  I16(&t, 0);                  // greatest extent
  I16(&t, 1);                  // caret slope: upright
  I16(&t, 0);
  I16(&t, 0);                                 // caret offset
  for (int i = 0; i < 4; ++i) I16(&t, 0);     // reserved
  I16(&t, 0);                                 // metric data format
  U16(&t, GLYPHS);                            // advances given for every glyph
  return t;
}

std::string Maxp() {
  std::string t;
  U32(&t, 0x00010000);
  U16(&t, GLYPHS);
  for (int i = 0; i < 4; ++i) U16(&t, 0);  // points and contours, simple and composite
  U16(&t, 2);                              // zones: no twilight zone is used
  for (int i = 0; i < 8; ++i) U16(&t, 0);  // no instructions, storage or components
  return t;
}

std::string Hmtx() {
  std::string t;
  for (uint32_t glyph = 0; glyph < GLYPHS; ++glyph) {
    U16(&t, GLYPHLESS_ADVANCE);
    I16(&t, 0);
  }
  return t;
}

std::string Loca() {
  // Every glyph starts and ends at offset 0 of glyf: empty.
  std::string t;
  for (uint32_t i = 0; i <= GLYPHS; ++i) U16(&t, 0);
  return t;
}

std::string Cmap() {
  // One Windows Unicode subtable with only the closing segment: the font is reached
  // through the PDF's CIDToGIDMap, never by character.
  std::string t;
  U16(&t, 0);
  U16(&t, 1);
  U16(&t, 3);
  U16(&t, 1);
  U32(&t, 12);
  U16(&t, 4);   // format
  U16(&t, 24);  // length
  U16(&t, 0);   // language
  U16(&t, 2);   // segments x 2
  U16(&t, 2);   // search range
  U16(&t, 0);   // entry selector
  U16(&t, 0);   // range shift
  U16(&t, 0xFFFF);  // end codes
  U16(&t, 0);       // reserved
  U16(&t, 0xFFFF);  // start codes
  U16(&t, 1);       // deltas: 0xFFFF goes to glyph 0
  U16(&t, 0);       // range offsets
  return t;
}

std::string Name() {
  const char family[] = "GlyphLessFont";
  std::string t;
  U16(&t, 0);   // format
  U16(&t, 1);   // records
  U16(&t, 18);  // where the strings start
  U16(&t, 3);   // Windows, Unicode BMP, US English
  U16(&t, 1);
  U16(&t, 0x0409);
  U16(&t, 1);  // the family name
  U16(&t, 2 * (sizeof family - 1));
  U16(&t, 0);
  for (size_t i = 0; i + 1 < sizeof family; ++i) U16(&t, static_cast<uint8_t>(family[i]));
  return t;
}

std::string Post() {
  std::string t;
  U32(&t, 0x00030000);  // no glyph names
  U32(&t, 0);           // italic angle
  I16(&t, -100);        // underline position and thickness
  I16(&t, 50);
  U32(&t, 1);  // fixed pitch
  for (int i = 0; i < 4; ++i) U32(&t, 0);
  return t;
}

// ---- the PDF objects --------------------------------------------------------------

// The codes of the blocks used map to what they are as UTF-16. A surrogate half is
// never a code (characters beyond the Basic Multilingual Plane are shown as U+FFFD).
std::string ToUnicode(const GlyphlessUse& use) {
  std::vector<std::string> ranges;
  for (uint32_t high = 0; high < 256; ++high) {
    if (!use.blocks[high] || (high >= 0xD8 && high <= 0xDF)) continue;
    static const char HEX[] = "0123456789ABCDEF";
    const std::string h = {HEX[high >> 4], HEX[high & 15]};
    ranges.push_back("<" + h + "00> <" + h + "FF> <" + h + "00>\n");
  }
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // A CMap's bfrange blocks hold at most 100 entries each.
  for (size_t from = 0; from < ranges.size(); from += 100) {
    const size_t count = ranges.size() - from < 100 ? ranges.size() - from : 100;
    AppendPdfDecimal(&map, count);
    map += " beginbfrange\n";
    for (size_t i = from; i < from + count; ++i) map += ranges[i];
    map += "endbfrange\n";
  }
  map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return map;
}

// The font program, deflated once for the process: every document holds it alike.
struct PackedProgram {
  std::string packed;
  size_t size = 0;  // before deflating
  bool ready = false;
};

const PackedProgram& Program() {
  static PackedProgram program;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string font = GlyphlessTrueType();
    program.size = font.size();
    program.ready = Deflate(font.data(), font.size(), &program.packed);
  });
  return program;
}

std::string Reference(uint32_t number) {
  std::string text;
  AppendPdfDecimal(&text, number);
  return text + " 0 R";
}

}  // namespace

std::string GlyphlessCidToGid(const GlyphlessUse& use) {
  std::string map;
  map.reserve(2 * (use.largest + 1));
  for (uint32_t cid = 0; cid <= use.largest; ++cid) U16(&map, 1);
  return map;
}

std::string GlyphlessTrueType() {
  // Tables in the order of their tags, as the table directory lists them.
  const std::vector<std::pair<const char*, std::string>> tables = {
      {"cmap", Cmap()}, {"glyf", ""},     {"head", Head()}, {"hhea", Hhea()}, {"hmtx", Hmtx()},
      {"loca", Loca()}, {"maxp", Maxp()}, {"name", Name()}, {"post", Post()}};
  const uint32_t count = static_cast<uint32_t>(tables.size());
  uint32_t power = 1;
  uint32_t log2 = 0;
  while (power * 2 <= count) {
    power *= 2;
    ++log2;
  }
  std::string font;
  U32(&font, 0x00010000);
  U16(&font, count);
  U16(&font, power * 16);
  U16(&font, log2);
  U16(&font, count * 16 - power * 16);
  uint32_t offset = 12 + 16 * count;
  std::string body;
  size_t headAt = 0;
  for (const auto& table : tables) {
    font.append(table.first, 4);
    U32(&font, Checksum(table.second));
    U32(&font, offset);
    U32(&font, static_cast<uint32_t>(table.second.size()));
    if (std::string(table.first) == "head") headAt = 12 + 16 * count + body.size();
    body += table.second;
    body.append((4 - table.second.size() % 4) % 4, '\0');
    offset = 12 + 16 * count + static_cast<uint32_t>(body.size());
  }
  font += body;
  // The whole font's checksum comes out as 0xB1B0AFBA.
  const uint32_t adjustment = 0xB1B0AFBAu - Checksum(font);
  for (int i = 0; i < 4; ++i) font[headAt + 8 + i] = static_cast<char>((adjustment >> (24 - 8 * i)) & 0xff);
  return font;
}

bool Deflate(const void* data, size_t size, std::string* packed) {
  uLongf bound = compressBound(static_cast<uLong>(size));
  packed->resize(bound);
  if (compress2(reinterpret_cast<Bytef*>(&(*packed)[0]), &bound, static_cast<const Bytef*>(data),
                static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  packed->resize(bound);
  return true;
}

bool WriteGlyphlessFont(PdfWriter* writer, uint32_t font, const GlyphlessUse& use) {
  const PackedProgram& program = Program();
  const std::string map = ToUnicode(use);
  const std::string glyphs = GlyphlessCidToGid(use);
  std::string toUnicode;
  std::string cidToGid;
  if (!program.ready || !Deflate(map.data(), map.size(), &toUnicode) ||
      !Deflate(glyphs.data(), glyphs.size(), &cidToGid))
    return false;
  const uint32_t programObject = writer->Reserve();
  const uint32_t descriptor = writer->Reserve();
  const uint32_t cidToGidObject = writer->Reserve();
  const uint32_t cidFont = writer->Reserve();
  const uint32_t toUnicodeObject = writer->Reserve();
  std::string programEntries = "/Filter /FlateDecode /Length1 ";
  AppendPdfDecimal(&programEntries, program.size);
  const std::string name = "/GlyphLessFont";
  // What text extraction takes as the glyphs' height, as the program's hhea says.
  const std::string ascent = std::to_string(GLYPHLESS_ASCENT);
  const std::string descent = "-" + std::to_string(GLYPHLESS_DESCENT);
  return writer->WriteStream(programObject, programEntries, program.packed.data(), program.packed.size()) &&
         writer->WriteObject(descriptor, "<< /Type /FontDescriptor /FontName " + name + " /Flags 5 /FontBBox [0 " +
                                             descent + " " + std::to_string(GLYPHLESS_ADVANCE) + " " + ascent +
                                             "] /ItalicAngle 0 /Ascent " + ascent + " /Descent " + descent +
                                             " /CapHeight " + ascent + " /StemV 80 /FontFile2 " +
                                             Reference(programObject) + " >>") &&
         writer->WriteStream(cidToGidObject, "/Filter /FlateDecode", cidToGid.data(), cidToGid.size()) &&
         writer->WriteObject(cidFont, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
                                          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0"
                                          " >> /FontDescriptor " + Reference(descriptor) + " /DW " +
                                          std::to_string(GLYPHLESS_ADVANCE) + " /CIDToGIDMap " +
                                          Reference(cidToGidObject) + " >>") &&
         writer->WriteStream(toUnicodeObject, "/Filter /FlateDecode", toUnicode.data(), toUnicode.size()) &&
         writer->WriteObject(font, "<< /Type /Font /Subtype /Type0 /BaseFont " + name +
                                       " /Encoding /Identity-H /DescendantFonts [" + Reference(cidFont) +
                                       "] /ToUnicode " + Reference(toUnicodeObject) + " >>");
}
