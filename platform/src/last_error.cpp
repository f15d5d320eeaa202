// The calling thread's last error and the one table that turns errno values into
// Win32 error numbers for every operation of the layer.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "plat_internal.h"

namespace {

// Constant-initialised: no thread-start code is needed to read or write it.
thread_local DWORD LastError = 0;

struct ErrnoRow {
  int errnoValue;
  DWORD win32;
};

constexpr ErrnoRow ERRNO_TABLE[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EOVERFLOW, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFAULT, ERROR_NOACCESS},
};

// True when the directory that would hold path's last component is missing or is
// not a directory (the Win32 distinction between "file" and "path" not found).
bool ParentMissing(const char* path) {
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  size_t slash = length;
  while (slash > 0 && path[slash - 1] != '/') --slash;
  if (slash == 0) return length == 0;  // relative name: its parent is the current directory
  char parent[4096];
  size_t parentLength = slash > 1 ? slash - 1 : 1;  // keep "/" for a name in the root
  if (parentLength >= sizeof parent) return false;
  memcpy(parent, path, parentLength);
  parent[parentLength] = '\0';
  struct stat info;
  return stat(parent, &info) != 0 || !S_ISDIR(info.st_mode);
}

}  // namespace

DWORD PlatErrorFromErrno(int err, const char* path) {
  if (err == ENOENT && path != nullptr && ParentMissing(path)) return ERROR_PATH_NOT_FOUND;
  for (const ErrnoRow& row : ERRNO_TABLE) {
    if (row.errnoValue == err) return row.win32;
  }
  return ERROR_GEN_FAILURE;
}

void PlatSetErrno(int err, const char* path) { LastError = PlatErrorFromErrno(err, path); }

PLAT_API DWORD GetLastError(void) { return LastError; }

PLAT_API void SetLastError(DWORD error) { LastError = error; }
