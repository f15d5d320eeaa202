// Tag numbers the driver uses: TIFF tags by their TIFF names, the host's private
// document tags (VivEreNew makes them; VivEreDocOpen reads them) and the field types.
#pragma once

#include "viv_api.h"

VIV_ENUM(uint32_t) {
  TAG_IMAGE_WIDTH = 256,
  TAG_IMAGE_LENGTH = 257,
  TAG_BITS_PER_SAMPLE = 258,
  TAG_COMPRESSION = 259,
  TAG_PHOTOMETRIC = 262,
  TAG_FILL_ORDER = 266,
  TAG_ORIENTATION = 274,
  TAG_SAMPLES_PER_PIXEL = 277,
  TAG_SOFTWARE = 305,
  TAG_COLOR_MAP = 320,

  TAG_FILE_NAME = 4104,     // ASCII: the document's file name or URL
  TAG_FILE_FORMAT = 2311,   // LONG: format number, CMP_FORMAT for this driver
  TAG_OPEN_MODE = 2314,     // LONG: open-mode word
  TAG_IO_SIGNATURE = 2323,  // LONG: third argument of Open and Create
  TAG_BASE_URL = 2324,      // LONG: base URL of Open, the address of a text (32-bit build)
                            // or 0; a host may add it as ASCII with the text itself
  TAG_BYTE_ORDER = 2308,    // SHORT: 0x4949, never read by the driver
  TAG_DOC_REFUSE = 2329,    // LONG: a nonzero value makes the document open fail
};

// Field types, numbered as in TIFF.
VIV_ENUM(uint32_t) {
  TYPE_ASCII = 2,
  TYPE_SHORT = 3,
  TYPE_LONG = 4,
};

// Tag flag: the tag's data lies in the document's file at the offset of its value.
VIV_ENUM(uint32_t) { TAG_FLAG_DATA_IN_FILE = 0x8 };
