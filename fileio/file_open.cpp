// Create, open, close and delete of the default I/O table: names of scheme modules
// go to their module's table, everything else is a local file.
#include <string.h>

#include "fileio/fileio.h"
#include "viv_text.h"

bool FileNameCopy(char* buffer, const char* name) {
  if (name == nullptr) return false;
  const size_t length = VivTextLength(name, FILE_NAME_CAPACITY);
  if (length >= FILE_NAME_CAPACITY) return false;
  memcpy(buffer, name, length + 1);
  return true;
}

static bool HasFilePrefix(const char* name) {
  static const char prefix[] = "file://";
  for (size_t i = 0; i < sizeof prefix - 1; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

FileHandle VIV_API FileCreate(const char* name, uint32_t modArg, uint32_t third,
                              uint32_t fourth, uint32_t mode) {
  char working[FILE_NAME_CAPACITY];
  if (!FileNameCopy(working, name)) return ERR_CREATE;
  FileRec* record = FileRecAlloc();
  if (record == nullptr) return MapSystemError(ERR_NO_MEMORY);
  if (SchemeResolve(record, working) != nullptr) {
    const IOFns* table = ModuleTable(record);
    if (table != nullptr && table->Create != nullptr) {
      const int32_t result = table->Create(working, modArg, third, fourth, mode);
      record->moduleHandle = static_cast<int16_t>(static_cast<uint32_t>(result) & 0xFFFFu);
      if (record->moduleHandle > 0) {
        memcpy(record->name, working, sizeof record->name);
        return FileHandleOf(record);
      }
    }
    FileRecRelease(record);
    return MapSystemError(ERR_CREATE);
  }
  record->writePending = 0;
  const DWORD access = (mode & 0x0001u) ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  const DWORD disposition = (mode & 0x8000u) ? CREATE_NEW : CREATE_ALWAYS;
  const DWORD attributes = FILE_ATTRIBUTE_NORMAL | (mode & 0x0007u);
  HANDLE file = CreateFileA(working, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            disposition, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int32_t code = MapSystemError(ERR_CREATE);
    FileRecRelease(record);
    return code;
  }
  record->osHandle = file;
  return FileHandleOf(record);
}

// Desired access and share mode of an open mode's low byte.
static DWORD OpenAccess(uint32_t mode) {
  switch (mode & 3u) {
    case 0: return GENERIC_READ;
    case 1: return GENERIC_WRITE;
    default: return GENERIC_READ | GENERIC_WRITE;
  }
}

static DWORD OpenShare(uint32_t mode) {
  switch (mode & 0xF0u) {
    case 0x10: return 0;
    case 0x20: return FILE_SHARE_READ;
    case 0x30: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

FileHandle VIV_API FileOpen(const char* name, uint32_t modArg, uint32_t third,
                            const char* baseUrl, uint32_t mode) {
  char working[FILE_NAME_CAPACITY];
  char openName[FILE_NAME_CAPACITY];
  if (!FileNameCopy(working, name)) return ERR_OPEN;
  // The base URL goes to a scheme module as given; this build has no URL steps, so a
  // local open never uses it.
  const DWORD access = OpenAccess(mode);
  const DWORD share = OpenShare(mode);
  FileRec* record = FileRecAlloc();
  if (record == nullptr) return MapSystemError(ERR_NO_MEMORY);
  record->access = access;
  record->share = share;
  // A local file is opened for reading; the first write reopens it with the access
  // that was asked for.
  if ((mode & 3u) != 0) record->writePending = 1;
  memcpy(openName, working, sizeof openName);
  if (SchemeResolve(record, working) != nullptr) {
    const IOFns* table = ModuleTable(record);
    if (table != nullptr && table->Open != nullptr) {
      const int32_t result = table->Open(working, modArg, third, baseUrl, mode);
      record->moduleHandle = static_cast<int16_t>(static_cast<uint32_t>(result) & 0xFFFFu);
      if (record->moduleHandle > 0) {
        memcpy(record->name, openName, sizeof record->name);
        return FileHandleOf(record);
      }
    }
    FileRecRelease(record);
    return ERR_OPEN;
  }
  const char* local = HasFilePrefix(openName) ? openName + 7 : openName;
  memmove(record->name, local, strlen(local) + 1);
  HANDLE file = CreateFileA(record->name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FileRecRelease(record);
    return ERR_OPEN;
  }
  record->osHandle = file;
  return FileHandleOf(record);
}

int32_t VIV_API FileClose(FileHandle handle) {
  if (handle == 0) return 0;
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  if (record->scheme != nullptr) {
    // A table without Close leaves the record allocated, as the module's file is.
    const IOFns* table = ModuleTable(record);
    const bool closes = table != nullptr && table->Close != nullptr;
    const int32_t result = ModuleCall(record, &IOFns::Close);
    if (closes) FileRecRelease(record);
    return result;
  }
  if (record->stream != nullptr) {
    FileRecRelease(record);
    return 0;
  }
  // A record whose write upgrade lost its file has nothing left to close. A failed
  // close is reported, but the record goes all the same: the handle is no longer the
  // caller's to use, and a kept record could never be released.
  int32_t result = 0;
  if (record->osHandle != INVALID_HANDLE_VALUE && !CloseHandle(record->osHandle))
    result = MapSystemError(ERR_CLOSE);
  FileRecRelease(record);
  return result;
}

int32_t VIV_API FileDelete(const char* name, uint32_t modArg) {
  char working[FILE_NAME_CAPACITY];
  if (!FileNameCopy(working, name)) return ERR_DELETE;
  SchemeEntry* row = SchemeResolve(nullptr, working);
  if (row != nullptr) {
    const int32_t missing = MapSystemError(ERR_NO_MODULE_OP);
    if (row->ioFns == nullptr || row->ioFns->Delete == nullptr) return missing;
    return row->ioFns->Delete(working, modArg);
  }
  if (!DeleteFileA(working)) return MapSystemError(ERR_DELETE);
  return 0;
}
