// The 2048-byte header of a file the driver writes: sixteen 128-byte text records in
// the layout of a CALS raster Type 1 header, carrying orientation, width and length.
#include <string.h>

#include "driver/cmp_internal.h"
#include "runtime/tevmem.h"

enum : uint32_t {
  HEADER_RECORD_SIZE = 128,
  HEADER_RECORDS = 16,
  HEADER_DIGITS_MAX = 6,                         // the widest digit field
  HEADER_DIGITS_SCRATCH = HEADER_DIGITS_MAX + 1, // its digits and the space after them
};

static_assert(HEADER_RECORDS * HEADER_RECORD_SIZE == CMP_WRITTEN_HEADER_SIZE,
              "sixteen records of 128 bytes make the written header");

// What a field of a record holds: a fixed text, or one of the page's values as digits.
enum HeaderValue : uint8_t {
  HEADER_TEXT,
  HEADER_ROTATION,
  HEADER_WIDTH,
  HEADER_LENGTH,
  HEADER_VALUES,  // how many kinds there are
};

// One field: the record it lies in, where it starts in the record, how many bytes it
// takes, and what it holds. Every byte no field covers is a space.
struct HeaderField {
  uint8_t record;
  uint8_t offset;
  uint8_t width;
  HeaderValue value;
  const char* text;  // HEADER_TEXT: exactly width characters
};

// Records 9 and 11 to 15 hold no field: they are all spaces (record 9 stands where the
// CALS layout has a density record, which this header does not carry).
static constexpr HeaderField HeaderFields[] = {
    {0, 0, 14, HEADER_TEXT, "srcdocid: NONE"},
    {1, 0, 14, HEADER_TEXT, "dstdocid: NONE"},
    {2, 0, 14, HEADER_TEXT, "txtfilid: NONE"},
    {3, 0, 11, HEADER_TEXT, "figid: NONE"},
    {4, 0, 12, HEADER_TEXT, "srcgph: NONE"},
    {5, 0, 12, HEADER_TEXT, "doccls: NONE"},
    {6, 0, 8, HEADER_TEXT, "rtype: 1"},
    {7, 0, 9, HEADER_TEXT, "rorient: "},
    {7, 9, 3, HEADER_TEXT, "000"},
    {7, 12, 1, HEADER_TEXT, ","},
    {7, 13, 3, HEADER_ROTATION, nullptr},
    {8, 0, 9, HEADER_TEXT, "rpelcnt: "},
    {8, 9, 6, HEADER_WIDTH, nullptr},
    {8, 15, 1, HEADER_TEXT, ","},
    {8, 16, 6, HEADER_LENGTH, nullptr},
    {10, 0, 11, HEADER_TEXT, "notes: NONE"},
};

static constexpr uint32_t HEADER_FIELD_COUNT = sizeof HeaderFields / sizeof HeaderFields[0];

static constexpr uint32_t TextLength(const char* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The table's own rules: fields in record order, inside their record, texts exactly
// as wide as their field, digit fields no wider than the scratch field.
static constexpr bool HeaderFieldsSound() {
  for (uint32_t i = 0; i < HEADER_FIELD_COUNT; ++i) {
    const HeaderField& field = HeaderFields[i];
    if (field.record >= HEADER_RECORDS) return false;
    if (i > 0 && field.record < HeaderFields[i - 1].record) return false;
    if (field.offset + field.width > HEADER_RECORD_SIZE) return false;
    if (field.value == HEADER_TEXT && (field.text == nullptr || TextLength(field.text) != field.width))
      return false;
    if (field.value != HEADER_TEXT && (field.text != nullptr || field.width > HEADER_DIGITS_MAX))
      return false;
  }
  return true;
}
static_assert(HeaderFieldsSound(), "header field table");

// Writes value as width digits (a leading '-' for a negative value) followed by one
// space into field.
static void CmpFormatDigits(char* field, int32_t value, uint32_t width) {
  // The magnitude in 64 bits: the most negative 32-bit value has no 32-bit opposite.
  int64_t magnitude = value;
  uint32_t start = 0;
  if (value < 0) {
    field[0] = '-';
    magnitude = -magnitude;
    start = 1;
  }
  // Digits from the right; a value wider than the field keeps its lowest digits, so
  // nothing is written outside the field (the header writer refuses such values).
  for (uint32_t i = width; i > start; --i) {
    field[i - 1] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  field[width] = ' ';
}

// True when value fits a digit field of width characters, a minus sign taking one.
static bool HeaderValueFits(int32_t value, uint32_t width) {
  int64_t limit = 1;
  for (uint32_t i = 0; i < width; ++i) limit *= 10;
  return value < limit && value > -(limit / 10);
}

// Rotation written for an orientation code: codes 1 to 8 turn by quarter turns, the
// mirrored codes 5 to 8 as their unmirrored partners; any other code stands as it is.
static int32_t HeaderRotation(int32_t code) {
  static const int32_t rotations[8] = {0, 90, 180, 270, 0, 90, 180, 270};
  if (code >= 1 && code <= 8) return rotations[code - 1];
  return code;
}

// The page's values the header carries, by kind. 0, or the tag library's code for a
// value it cannot give (a field would be wrong: nothing is to be written).
static int32_t HeaderValues(CmpPage* page, int32_t values[HEADER_VALUES]) {
  // The orientation code comes from the Orientation tag the page's list holds at this
  // write (the host may add one after a reset); with none the page is upright (code 1).
  page->orientation = TagListFind(page->tags, TAG_ORIENTATION);
  uint32_t orientation = 1;
  uint32_t width = 0;
  uint32_t length = 0;
  int32_t got = page->orientation != 0 ? TagGetValue(page->orientation, &orientation) : 0;
  if (got == 0) got = TagGetValue(page->imageWidth, &width);
  if (got == 0) got = TagGetValue(page->imageLength, &length);
  values[HEADER_TEXT] = 0;
  values[HEADER_ROTATION] = HeaderRotation(static_cast<int32_t>(orientation));
  values[HEADER_WIDTH] = static_cast<int32_t>(width);
  values[HEADER_LENGTH] = static_cast<int32_t>(length);
  return got;
}

int32_t CmpWriteHeader(CmpPage* page) {
  CmpDoc* doc = page->doc;
  int32_t values[HEADER_VALUES];
  int32_t result = HeaderValues(page, values);
  // A value its field cannot hold would make the header lie about the image: the
  // header is refused before any record is written.
  for (uint32_t i = 0; result == 0 && i < HEADER_FIELD_COUNT; ++i) {
    const HeaderField& field = HeaderFields[i];
    if (field.value != HEADER_TEXT && !HeaderValueFits(values[field.value], field.width))
      result = ERR_BAD_FORMAT;
  }
  if (result != 0) return result;

  char* digits = static_cast<char*>(MemAlloc(HEADER_DIGITS_SCRATCH, 0));
  char* record = static_cast<char*>(MemAlloc(HEADER_RECORD_SIZE, 0));
  if (digits == nullptr || record == nullptr) result = ERR_NO_MEMORY;
  uint32_t next = 0;  // the first field not yet placed
  for (uint32_t index = 0; result == 0 && index < HEADER_RECORDS; ++index) {
    memset(record, ' ', HEADER_RECORD_SIZE);
    for (; next < HEADER_FIELD_COUNT && HeaderFields[next].record == index; ++next) {
      const HeaderField& field = HeaderFields[next];
      const char* text = field.text;
      if (field.value != HEADER_TEXT) {
        CmpFormatDigits(digits, values[field.value], field.width);
        text = digits;
      }
      memcpy(record + field.offset, text, field.width);
    }
    const int32_t put = CmpWriteAll(doc, record, HEADER_RECORD_SIZE);
    if (put < 0) result = put;
  }
  if (record != nullptr) MemFree(record);
  if (digits != nullptr) MemFree(digits);
  return result;
}
