// The document's base URL. The BaseUrl tag's 32-bit value is the address of a text,
// which holds only where addresses are 32 bits wide; on a wider build a host gives the
// tag ASCII type and the text itself as its data.
#include "driver/cmp_internal.h"
#include "fileio/fileio.h"
#include "viv_text.h"

int32_t CmpBaseUrl(CmpDoc* doc, uint32_t value, char* text, const char** base) {
  // Where an address fits the value, the value is all there is to read: the tag is
  // not asked for its data, which a library could give as the value's digits.
  if (VIV_32BIT) {
    *base = FileWordAddress(value);
    return 0;
  }
  *base = nullptr;
  // The data call answers only for a tag of the type asked for, so a LONG tag gives
  // no base. The text is read two bytes past the longest allowed, into a buffer with
  // a zero behind that, so a longer one shows as longer however the library cuts it:
  // it cannot be handed on whole, and a base cut short would name another document,
  // so the open is refused.
  text[CMP_BASE_URL_BUFFER - 1] = '\0';
  if (TagGetData(TagListFind(doc->tags, TAG_BASE_URL), 0, TYPE_ASCII, CMP_BASE_URL_BUFFER - 1,
                 text) != 0)
    return 0;
  if (VivTextLength(text, CMP_BASE_URL_BUFFER) > CMP_BASE_URL_MAX) return ERR_OPEN;
  *base = text;
  return 0;
}
