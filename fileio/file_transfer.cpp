// Write, read and seek of the default I/O table, with the write upgrade of local
// files opened for reading.
#include "fileio/fileio.h"
#include "fileio/url_access.h"

// True when two handles' information names one file: volume and file index agree.
static bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Reopens a local file that was opened for reading with the access its open asked
// for, at the same position. 0, or the code the write returns.
static int32_t FileWriteUpgrade(FileRec* record) {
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

int32_t VIV_API FileWrite(FileHandle handle, const void* bytes, uint32_t count) {
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->scheme != nullptr) return ModuleCall(record, &IOFns::Write, bytes, count);
  if (record->isUrl) return ERR_ACCESS;  // URLs are never written
  if (record->writePending) {
    const int32_t code = FileWriteUpgrade(record);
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

int32_t VIV_API FileRead(FileHandle handle, void* buffer, uint32_t count) {
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->scheme != nullptr) return ModuleCall(record, &IOFns::Read, buffer, count);
  if (record->isUrl) return UrlRead(record, buffer, count);
  DWORD done = 0;
  if (!ReadFile(record->osHandle, buffer, count, &done, nullptr)) return MapSystemError(ERR_READ);
  return static_cast<int32_t>(done);
}

int32_t VIV_API FileSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->scheme != nullptr) return ModuleCall(record, &IOFns::Seek, offset, origin);
  if (record->isUrl) return UrlSeek(record, offset, origin);
  const DWORD position = SetFilePointer(record->osHandle, offset, nullptr, origin);
  if (position == INVALID_SET_FILE_POINTER) return MapSystemError(ERR_SEEK);
  return static_cast<int32_t>(position);
}

void FileDefaultIOFns(IOFns* fns) {
  *fns = IOFns{};
  fns->version = IOFNS_VERSION;
  fns->Create = FileCreate;
  fns->Delete = FileDelete;
  fns->Open = FileOpen;
  fns->Close = FileClose;
  fns->Write = FileWrite;
  fns->Read = FileRead;
  fns->Seek = FileSeek;
}
