// Win32 path names on a POSIX file system: either slash separates, and an ANSI name
// holds at most MAX_PATH characters.
#include <string.h>

#include "plat_internal.h"

DWORD PlatLocalPath(LPCSTR path, char* out, size_t size) {
  if (path == nullptr || path[0] == '\0') return ERROR_PATH_NOT_FOUND;
  const size_t length = strnlen(path, MAX_PATH + 1);
  if (length > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  if (length >= size) return ERROR_FILENAME_EXCED_RANGE;
  for (size_t i = 0; i < length; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  out[length] = '\0';
  return ERROR_SUCCESS;
}
