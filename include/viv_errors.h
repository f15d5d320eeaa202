// The module's error codes: one table, each code with its name and meaning.
// Codes are stable; a retired code keeps its number and is never reused. Codes of the
// host's tag library pass through the entries unchanged and are not in this table;
// the I/O layer's read and positioning of a URL may fail with -1, which is not either.
#pragma once

#include "viv_api.h"

#define VIV_ERROR_TABLE(X)                                                              \
  X(ERR_SHORT_READ, -4415, "a read gave fewer bytes than asked")                         \
  X(ERR_BAD_FORMAT, -4453, "header or file size not acceptable, or wrong file format")   \
  X(ERR_NO_MEMORY, -4500, "an object, buffer or file record cannot be allocated")        \
  X(ERR_INVALID_ARG, -4501, "invalid function or parameter")                             \
  X(ERR_WRITE, -4505, "a write failed, or write access was refused at the first write")  \
  X(ERR_CLOSE, -4507, "closing a file failed")                                           \
  X(ERR_CREATE, -4508, "creating a file failed")                                         \
  X(ERR_DISK_FULL, -4509, "fewer bytes written than asked, or the disk is full")         \
  X(ERR_BAD_HANDLE, -4510, "invalid handle")                                             \
  X(ERR_ACCESS, -4513, "access denied")                                                  \
  X(ERR_NOT_FOUND, -4514, "file or path not found")                                      \
  X(ERR_OPEN, -4515, "opening a file, module name or URL failed")                        \
  X(ERR_SEEK, -4517, "positioning failed or did not land where asked")                   \
  X(ERR_NO_MODULE_OP, -4518, "the scheme module's table lacks the operation")            \
  X(ERR_END_OF_DATA, -4522, "no page data is left to read")                              \
  X(ERR_SYSTEM, -4523, "a system resource failed")                                       \
  X(ERR_DELETE, -4524, "deleting a file failed")                                         \
  X(ERR_LOCKED, -4542, "the file is locked")                                             \
  X(ERR_SHARING, -4543, "sharing buffer exceeded")                                       \
  X(ERR_READ, -4546, "reading a local file failed")                                      \
  X(ERR_LIBRARY_VERSION, -4594, "the host tag library is missing version information or too old") \
  X(ERR_PAGE_RANGE, -4607, "page number above 1")

#define VIV_ERROR_ENUM(name, code, text) name = (code),
#ifdef __cplusplus
enum VivError : int32_t { VIV_ERROR_TABLE(VIV_ERROR_ENUM) };
#else
enum VivError { VIV_ERROR_TABLE(VIV_ERROR_ENUM) };
typedef enum VivError VivError;
#endif
#undef VIV_ERROR_ENUM

// Name and meaning of a code, for hosts and tools; null for a code not in the table.
typedef struct VivErrorInfo VivErrorInfo;
struct VivErrorInfo {
  int32_t code;
  const char* name;
  const char* text;
};

VIV_INLINE const VivErrorInfo* VivErrorLookup(int32_t code) {
#define VIV_ERROR_ROW(name, value, text) {value, #name, text},
  static const VivErrorInfo table[] = {VIV_ERROR_TABLE(VIV_ERROR_ROW)};
#undef VIV_ERROR_ROW
  size_t i;
  for (i = 0; i < sizeof table / sizeof table[0]; ++i)
    if (table[i].code == code) return &table[i];
  return NULL;
}
