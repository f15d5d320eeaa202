// Scratch files: tmpfile() on POSIX systems; on Windows a file GetTempFileNameA makes
// in the temporary folder, deleted when its handle closes.
#include "scratch_file.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

StdioFile ScratchFile() {
#if defined(_WIN32)
  char folder[MAX_PATH + 1];
  char path[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "cmp", 0, path) == 0) return nullptr;
  // The name was made empty; opening it again with delete-on-close takes it over.
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileA(path);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  StdioFile file(_fdopen(fd, "w+b"));
  if (file == nullptr) _close(fd);
  return file;
#else
  return StdioFile(tmpfile());
#endif
}
