// The document's base URL. The BaseUrl tag's 32-bit value is the address of a text,
// which holds only where addresses are 32 bits wide; a host on any build may instead
// give the tag ASCII type and the text itself as its data.
#include "driver/cmp_internal.h"
#include "fileio/fileio.h"
#include "viv_text.h"

const char* CmpBaseUrl(CmpDoc* doc, uint32_t value, char* text) {
  // The data call answers only for a tag of the type asked for, so a LONG tag goes
  // on to its value. A text that does not fit is refused, never cut into another URL.
  text[CMP_BASE_URL_CAPACITY - 1] = '\0';
  if (TagGetData(TagListFind(doc->tags, TAG_BASE_URL), 0, TYPE_ASCII, CMP_BASE_URL_CAPACITY,
                 text) == 0) {
    return VivTextLength(text, CMP_BASE_URL_CAPACITY) < CMP_BASE_URL_CAPACITY ? text
                                                                               : nullptr;
  }
  // Only where addresses are 32 bits wide can the value be one.
  return FileWordAddress(value);
}
