// GetFileInformationByHandle: what identifies the open file behind a handle, with its
// attributes, times, size and link count. The volume serial number and the file index
// are the file system's device and inode numbers, so two handles name the same file
// exactly when those three fields agree.
#include <sys/stat.h>

#include "plat_internal.h"

namespace {

// Seconds from 1601-01-01, where Win32 file times start, to 1970-01-01.
constexpr uint64_t FILETIME_EPOCH_SECONDS = 11644473600u;
constexpr uint64_t FILETIME_TICKS_PER_SECOND = 10000000u;  // 100-nanosecond ticks

FILETIME FileTimeOf(const struct timespec& time) {
  const uint64_t seconds = static_cast<uint64_t>(time.tv_sec) + FILETIME_EPOCH_SECONDS;
  const uint64_t ticks = seconds * FILETIME_TICKS_PER_SECOND + static_cast<uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

PLAT_API BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  if (information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat info;
  if (!PlatFileStat(file, &info)) return FALSE;
  const bool readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (readOnly) attributes |= FILE_ATTRIBUTE_READONLY;
  const uint64_t device = static_cast<uint64_t>(info.st_dev);
  const uint64_t inode = static_cast<uint64_t>(info.st_ino);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  information->dwFileAttributes = attributes;
  // Linux keeps no creation time: the last status change stands in for it.
  information->ftCreationTime = FileTimeOf(info.st_ctim);
  information->ftLastAccessTime = FileTimeOf(info.st_atim);
  information->ftLastWriteTime = FileTimeOf(info.st_mtim);
  // Device numbers fit in 32 bits on Linux; the high half is folded in all the same.
  information->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
  information->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  information->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}
