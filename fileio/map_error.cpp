// Maps the operating system's last error number to the module's error codes.
#include "fileio/fileio.h"

int32_t MapSystemError(int32_t defaultCode) {
  switch (GetLastError()) {
    case 1:    // ERROR_INVALID_FUNCTION
    case 87:   // ERROR_INVALID_PARAMETER
      return ERR_INVALID_ARG;
    case 2:    // ERROR_FILE_NOT_FOUND
    case 3:    // ERROR_PATH_NOT_FOUND
    case 18:   // ERROR_NO_MORE_FILES
      return ERR_NOT_FOUND;
    case 4:    // ERROR_TOO_MANY_OPEN_FILES
    case 8:    // ERROR_NOT_ENOUGH_MEMORY
    case 16:   // ERROR_CURRENT_DIRECTORY
    case 26:   // ERROR_NOT_DOS_DISK
    case 109:  // ERROR_BROKEN_PIPE
    case 206:  // ERROR_FILENAME_EXCED_RANGE
    case 234:  // ERROR_MORE_DATA
      return ERR_SYSTEM;
    case 5:    // ERROR_ACCESS_DENIED
    case 12:   // ERROR_INVALID_ACCESS
      return ERR_ACCESS;
    case 6:    // ERROR_INVALID_HANDLE
      return ERR_BAD_HANDLE;
    case 33:   // ERROR_LOCK_VIOLATION
      return ERR_LOCKED;
    case 36:   // ERROR_SHARING_BUFFER_EXCEEDED
      return ERR_SHARING;
    default:   // 0 and every number not listed, 32 and 112 among them
      return defaultCode;
  }
}
