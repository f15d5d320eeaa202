// Error codes of the tag library stand-in (VADEVUZA). They lie in a range of their
// own, apart from the driver's codes, so a test can tell which side failed; the
// driver passes them on unchanged.
#pragma once

#include <stdint.h>

enum TagError : int32_t {
  TAG_ERR_BAD_HANDLE = -7001,   // 0, unknown, freed, or a list given for a tag (or back)
  TAG_ERR_NO_MEMORY = -7002,    // an allocation failed or the object tables are full
  TAG_ERR_IN_LIST = -7003,      // TagListAdd of a tag that already belongs to a list
  TAG_ERR_INVALID_ARG = -7004,  // null pointer, or a field type the tag does not have
  TAG_ERR_TOO_LARGE = -7005,    // data beyond TAG_DATA_MAX_BYTES
  TAG_ERR_NO_ITEM = -7006,      // TagGetData from an item past the tag's last one
};

enum : uint32_t {
  TAG_DATA_MAX_BYTES = 1u << 20,       // most bytes of data one tag holds
  TAG_MAX_OBJECTS = (1u << 20) - 1,    // most lists and tags alive at once
  TAG_FORMAT_NAME_MAX = 256,           // TagLibFormatName writes at most this, zero included
};
