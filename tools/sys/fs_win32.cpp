// The file-system layer's calls that differ by platform: Win32.
#include <errno.h>
#include <windows.h>

#include "fs.h"

int LastWriteError() {
  const DWORD system = GetLastError();
  if (system == ERROR_DISK_FULL || system == ERROR_HANDLE_DISK_FULL) return ENOSPC;
  return errno != 0 ? errno : EIO;
}
