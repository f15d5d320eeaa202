// Local records: files of the system, created or opened by name, read and positioned
// through their handle, and written after the upgrade of a file opened for reading.
#include <string.h>

#include "fileio/fileio.h"

FileHandle LocalFileCreate(FileRec* record, const char* path, const CreateRequest& request) {
  record->methods = &LocalFileMethods;
  record->writePending = 0;
  const DWORD access = request.isReadonly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  const DWORD disposition = request.isExclusive ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            disposition, request.attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int32_t code = MapSystemError(ERR_CREATE);
    FileRecRelease(record);
    return code;
  }
  record->osHandle = file;
  return FileHandleOf(record);
}

FileHandle LocalFileOpen(FileRec* record, const char* path) {
  record->methods = &LocalFileMethods;
  memmove(record->name, path, strlen(path) + 1);
  HANDLE file = CreateFileA(record->name, GENERIC_READ, record->share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FileRecRelease(record);
    return ERR_OPEN;
  }
  record->osHandle = file;
  return FileHandleOf(record);
}

// A record whose write upgrade lost its file has nothing left to close. A failed
// close is reported, but the record goes all the same: the handle is no longer the
// caller's to use, and a kept record could never be released.
static int32_t LocalClose(FileRec* record) {
  int32_t result = 0;
  if (record->osHandle != INVALID_HANDLE_VALUE && !CloseHandle(record->osHandle))
    result = MapSystemError(ERR_CLOSE);
  FileRecRelease(record);
  return result;
}

// True when two handles' information names one file: volume and file index agree.
static bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Reopens a local file that was opened for reading with the access its open asked
// for, at the same position. 0, or the code the write returns.
static int32_t LocalWriteUpgrade(FileRec* record) {
  // The reopen goes by name, and the name may lead elsewhere by now (a file moved into
  // its place, a link): only the file held open may be written.
  BY_HANDLE_FILE_INFORMATION held;
  if (!GetFileInformationByHandle(record->osHandle, &held)) return MapSystemError(ERR_OPEN);
  const DWORD position = SetFilePointer(record->osHandle, 0, nullptr, FILE_CURRENT);
  if (position == INVALID_SET_FILE_POINTER) return MapSystemError(ERR_SEEK);
  // The old handle is gone even when its close reports a failure: never use or close
  // it again, the system may reuse it.
  const HANDLE old = record->osHandle;
  record->osHandle = INVALID_HANDLE_VALUE;
  if (!CloseHandle(old)) return MapSystemError(ERR_CLOSE);
  bool fellBack = false;
  HANDLE file = CreateFileA(record->name, record->access, record->share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    record->access = GENERIC_READ;
    fellBack = true;
    file = CreateFileA(record->name, GENERIC_READ, record->share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return MapSystemError(ERR_OPEN);
  }
  BY_HANDLE_FILE_INFORMATION reopened;
  if (!GetFileInformationByHandle(file, &reopened) || !SameFile(held, reopened)) {
    CloseHandle(file);
    return ERR_OPEN;
  }
  record->osHandle = file;
  if (SetFilePointer(file, static_cast<LONG>(position), nullptr, FILE_BEGIN) ==
      INVALID_SET_FILE_POINTER)
    return MapSystemError(ERR_SEEK);
  if (fellBack) return ERR_WRITE;
  return 0;
}

static int32_t LocalWrite(FileRec* record, const void* bytes, uint32_t count) {
  if (record->writePending) {
    const int32_t code = LocalWriteUpgrade(record);
    if (code != 0) return code;
  }
  DWORD written = 0;
  if (WriteFile(record->osHandle, bytes, count, &written, nullptr)) {
    if (written < count) return ERR_DISK_FULL;
    record->writePending = 0;
    return 0;
  }
  if (GetLastError() == ERROR_DISK_FULL) return ERR_DISK_FULL;
  return MapSystemError(ERR_WRITE);
}

static int32_t LocalRead(FileRec* record, void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!ReadFile(record->osHandle, buffer, count, &done, nullptr)) return MapSystemError(ERR_READ);
  return static_cast<int32_t>(done);
}

static int32_t LocalSeek(FileRec* record, int32_t offset, uint32_t origin) {
  const DWORD position = SetFilePointer(record->osHandle, offset, nullptr, origin);
  if (position == INVALID_SET_FILE_POINTER) return MapSystemError(ERR_SEEK);
  return static_cast<int32_t>(position);
}

const FileMethods LocalFileMethods = {
    LocalClose,  // Close
    LocalWrite,  // Write
    LocalRead,   // Read
    LocalSeek,   // Seek
};
