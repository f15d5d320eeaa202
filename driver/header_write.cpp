// The 2048-byte header of a file the driver writes: sixteen 128-byte text records in
// the layout of a CALS raster Type 1 header, carrying orientation, width and length.
#include <string.h>

#include "driver/cmp_internal.h"
#include "runtime/tevmem.h"

enum : uint32_t {
  HEADER_RECORD_SIZE = 128,
  HEADER_TEXT_RECORDS = 11,   // records 0 to 10 carry text (record 9 none)
  HEADER_BLANK_RECORDS = 5,   // records 11 to 15: all spaces
  HEADER_DIGITS_SCRATCH = 7,  // six digits and the space after them
  ORIENT_RECORD = 7,
  PELCNT_RECORD = 8,
};

// Ranges the digit fields hold: a minus sign takes one of the field's places.
static const int32_t SIX_DIGIT_MIN = -99999;
static const int32_t SIX_DIGIT_MAX = 999999;
static const int32_t THREE_DIGIT_MIN = -99;
static const int32_t THREE_DIGIT_MAX = 999;

// Texts of records 0 to 10; records 7 and 8 start with their labels, record 9 is blank.
static const char* const HeaderTexts[HEADER_TEXT_RECORDS] = {
    "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
    "srcgph: NONE",   "doccls: NONE",   "rtype: 1",       "rorient: ",
    "rpelcnt: ",      "",               "notes: NONE",
};

void CmpFormatDigits(char* field, int32_t value, uint32_t width) {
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

// Rotation written for an orientation code: codes 1 to 8 turn by quarter turns, the
// mirrored codes 5 to 8 as their unmirrored partners; any other code stands as it is.
static int32_t HeaderRotation(int32_t code) {
  static const int32_t rotations[8] = {0, 90, 180, 270, 0, 90, 180, 270};
  if (code >= 1 && code <= 8) return rotations[code - 1];
  return code;
}

static int32_t HeaderFail(CmpDoc* doc, int32_t code, void* record, void* digits) {
  if (record != nullptr) MemFree(record);
  if (digits != nullptr) MemFree(digits);
  doc->lastError = code;
  return -1;
}

int32_t CmpWriteHeader(CmpPage* page) {
  CmpDoc* doc = page->doc;

  // The orientation code comes from the Orientation tag the page's list holds at this
  // write (the host may add one after a reset); with none the page is upright (code 1).
  page->orientation = TagListFind(page->tags, TAG_ORIENTATION);
  uint32_t orientation = 1;
  uint32_t width = 0;
  uint32_t length = 0;
  // A value the library cannot give would leave its field wrong: nothing is written.
  int32_t got = page->orientation != 0 ? TagGetValue(page->orientation, &orientation) : 0;
  if (got == 0) got = TagGetValue(page->imageWidth, &width);
  if (got == 0) got = TagGetValue(page->imageLength, &length);
  if (got != 0) return HeaderFail(doc, got, nullptr, nullptr);
  const int32_t rotation = HeaderRotation(static_cast<int32_t>(orientation));
  const int32_t pels = static_cast<int32_t>(width);
  const int32_t rows = static_cast<int32_t>(length);

  // A value its field cannot hold would make the header lie about the image: the
  // header is refused before any record is written.
  if (pels < SIX_DIGIT_MIN || pels > SIX_DIGIT_MAX || rows < SIX_DIGIT_MIN ||
      rows > SIX_DIGIT_MAX || rotation < THREE_DIGIT_MIN || rotation > THREE_DIGIT_MAX)
    return HeaderFail(doc, ERR_BAD_FORMAT, nullptr, nullptr);

  char* digits = static_cast<char*>(MemAlloc(HEADER_DIGITS_SCRATCH, 0));
  char* record = static_cast<char*>(MemAlloc(HEADER_RECORD_SIZE, 0));
  if (digits == nullptr || record == nullptr) return HeaderFail(doc, ERR_NO_MEMORY, record, digits);

  for (uint32_t index = 0; index < HEADER_TEXT_RECORDS; ++index) {
    memset(record, ' ', HEADER_RECORD_SIZE);
    memcpy(record, HeaderTexts[index], strlen(HeaderTexts[index]));
    if (index == ORIENT_RECORD) {
      memcpy(record + 9, "000,", 4);
      CmpFormatDigits(digits, rotation, 3);
      memcpy(record + 13, digits, 3);
    } else if (index == PELCNT_RECORD) {
      CmpFormatDigits(digits, pels, 6);
      memcpy(record + 9, digits, 6);
      record[15] = ',';
      CmpFormatDigits(digits, rows, 6);
      memcpy(record + 16, digits, 6);
    }
    const int32_t put = CmpWriteAll(doc, record, HEADER_RECORD_SIZE);
    if (put < 0) return HeaderFail(doc, put, record, digits);
  }
  MemFree(digits);

  memset(record, ' ', HEADER_RECORD_SIZE);
  for (uint32_t index = 0; index < HEADER_BLANK_RECORDS; ++index) {
    const int32_t put = CmpWriteAll(doc, record, HEADER_RECORD_SIZE);
    if (put < 0) return HeaderFail(doc, put, record, nullptr);
  }
  MemFree(record);
  return 0;
}
