// Stream writes and the reason they failed.
#include "file_write.h"

#include <errno.h>
#if defined(_WIN32)
#include <windows.h>
#endif

bool WriteBytes(FILE* stream, const void* data, size_t size, int* error) {
  if (size == 0) return true;
  errno = 0;
  if (fwrite(data, 1, size, stream) == size) return true;
  *error = errno != 0 ? errno : EIO;
#if defined(_WIN32)
  // Wine's C runtime may report a full disk as EINVAL; the system's error says so
  // where it has one.
  const DWORD system = GetLastError();
  if (system == ERROR_DISK_FULL || system == ERROR_HANDLE_DISK_FULL) *error = ENOSPC;
#endif
  return false;
}
