// Create, open, close and delete of the default I/O table: names of scheme modules
// go to their module's table, URLs to the internet library, everything else is a
// local file.
#include <string.h>

#include "fileio/atomic.h"
#include "fileio/fileio.h"
#include "fileio/url_access.h"
#include "viv_text.h"

// Bits of the creation mode (FileCreate's fifth argument) for a local file.
enum : uint32_t {
  CREATE_MODE_READ_ONLY = 0x0001u,  // read-only attribute; the handle reads only
  CREATE_MODE_HIDDEN = 0x0002u,
  CREATE_MODE_SYSTEM = 0x0004u,
  CREATE_MODE_ATTRIBUTES = CREATE_MODE_READ_ONLY | CREATE_MODE_HIDDEN | CREATE_MODE_SYSTEM,
  CREATE_MODE_MUST_BE_NEW = IO_CREATE_NEW,  // an existing file is not replaced
};

// Fields of the open mode (FileOpen's fifth argument) for a local file.
enum : uint32_t {
  OPEN_MODE_ACCESS = 0x0003u,  // 0 read, 1 write, 2 and 3 read and write
  OPEN_MODE_ACCESS_READ = 0x0000u,
  OPEN_MODE_ACCESS_WRITE = 0x0001u,
  OPEN_MODE_SHARE = 0x00F0u,  // share field; any value not listed shares both ways
  OPEN_MODE_SHARE_NONE = 0x0010u,
  OPEN_MODE_SHARE_READ = 0x0020u,
  OPEN_MODE_SHARE_WRITE = 0x0030u,
};

// A creation mode decoded once into what the local create does with it.
struct CreateRequest {
  bool isReadonly;   // handle opened for reading only
  bool isExclusive;  // the file must not exist yet
  DWORD attributes;
};

static CreateRequest DecodeCreateMode(uint32_t mode) {
  CreateRequest request;
  request.isReadonly = (mode & CREATE_MODE_READ_ONLY) != 0;
  request.isExclusive = (mode & CREATE_MODE_MUST_BE_NEW) != 0;
  request.attributes = FILE_ATTRIBUTE_NORMAL | (mode & CREATE_MODE_ATTRIBUTES);
  return request;
}

// An open mode decoded once: the access and sharing the open asks for.
struct OpenRequest {
  bool isWrite;  // the open asks for write access (now or at the first write)
  DWORD access;
  DWORD share;
};

static OpenRequest DecodeOpenMode(uint32_t mode) {
  OpenRequest request;
  const uint32_t access = mode & OPEN_MODE_ACCESS;
  request.isWrite = access != OPEN_MODE_ACCESS_READ;
  request.access = access == OPEN_MODE_ACCESS_READ    ? GENERIC_READ
                   : access == OPEN_MODE_ACCESS_WRITE ? GENERIC_WRITE
                                                      : GENERIC_READ | GENERIC_WRITE;
  switch (mode & OPEN_MODE_SHARE) {
    case OPEN_MODE_SHARE_NONE: request.share = 0; break;  // others may do nothing
    case OPEN_MODE_SHARE_READ: request.share = FILE_SHARE_READ; break;
    case OPEN_MODE_SHARE_WRITE: request.share = FILE_SHARE_WRITE; break;
    default: request.share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  return request;
}

bool FileNameCopy(char* buffer, const char* name) {
  if (name == nullptr) return false;
  const size_t length = VivTextLength(name, FILE_NAME_CAPACITY);
  if (length >= FILE_NAME_CAPACITY) return false;
  memcpy(buffer, name, length + 1);
  return true;
}

static const char FILE_URL_PREFIX[] = "file://";
enum : size_t { FILE_URL_PREFIX_LENGTH = sizeof FILE_URL_PREFIX - 1 };

// The local path a name stands for: the name without a leading "file://" (in any case).
static const char* LocalPath(const char* name) {
  return UrlHasPrefix(name, FILE_URL_PREFIX) ? name + FILE_URL_PREFIX_LENGTH : name;
}

// The module's answer to Create or Open: its low 16 bits, as a signed number, are
// the module's handle, and only a positive one is an open file. A module record that
// opened keeps keptName; one that did not is released.
static bool ModuleOpened(FileRec* record, int32_t result, const char* keptName) {
  record->moduleHandle = static_cast<int16_t>(static_cast<uint16_t>(result));
  if (record->moduleHandle <= 0) {
    FileRecRelease(record);
    return false;
  }
  memcpy(record->name, keptName, VivTextLength(keptName, FILE_NAME_CAPACITY - 1) + 1);
  record->name[FILE_NAME_CAPACITY - 1] = '\0';
  return true;
}

// True when a file must not exist yet and the module has one of that name: the module
// is asked to open it (and the handle closed again), since it is never told of the
// create-new bit and a create would replace it.
static bool ModuleNameTaken(const IOFns* table, const char* name, uint32_t modArg,
                            uint32_t third, bool isExclusive) {
  if (!isExclusive || table->Open == nullptr) return false;
  const int16_t handle =
      static_cast<int16_t>(static_cast<uint16_t>(table->Open(name, modArg, third, nullptr, 0)));
  if (handle <= 0) return false;
  if (table->Close != nullptr) table->Close(handle);
  SetLastError(ERROR_FILE_EXISTS);
  return true;
}

FileHandle VIV_API FileCreate(const char* name, uint32_t modArg, uint32_t third,
                              uint32_t fourth, uint32_t mode) {
  char working[FILE_NAME_CAPACITY];
  if (!FileNameCopy(working, name)) return ERR_CREATE;
  // URL documents are read-only: a URL is never made, nor its text taken for a
  // local file's name.
  if (UrlIsInternetName(working)) return ERR_ACCESS;
  const CreateRequest request = DecodeCreateMode(mode);
  FileRec* record = FileRecAlloc();
  if (record == nullptr) return MapSystemError(ERR_NO_MEMORY);
  if (SchemeResolve(record, working) != nullptr) {
    const IOFns* table = ModuleTable(record);
    // The create-new bit is the driver's own: a module is never told of it, and an
    // existing file of the module's is refused here instead.
    const bool creates = table != nullptr && table->Create != nullptr &&
                         !ModuleNameTaken(table, working, modArg, third, request.isExclusive);
    const int32_t result =
        creates ? table->Create(working, modArg, third, fourth, mode & ~CREATE_MODE_MUST_BE_NEW) : 0;
    if (ModuleOpened(record, result, working)) return FileHandleOf(record);
    return MapSystemError(ERR_CREATE);
  }
  record->writePending = 0;
  const DWORD access = request.isReadonly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  const DWORD disposition = request.isExclusive ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE file = CreateFileA(working, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            disposition, request.attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int32_t code = MapSystemError(ERR_CREATE);
    FileRecRelease(record);
    return code;
  }
  record->osHandle = file;
  return FileHandleOf(record);
}

FileHandle VIV_API FileOpen(const char* name, uint32_t modArg, uint32_t third,
                            const char* baseUrl, uint32_t mode) {
  char working[FILE_NAME_CAPACITY];
  char openName[FILE_NAME_CAPACITY];
  if (!FileNameCopy(working, name)) return ERR_OPEN;
  const OpenRequest request = DecodeOpenMode(mode);
  FileRec* record = FileRecAlloc();
  if (record == nullptr) return MapSystemError(ERR_NO_MEMORY);
  record->access = request.access;
  record->share = request.share;
  // A local file is opened for reading; the first write reopens it with the access
  // that was asked for.
  if (request.isWrite) record->writePending = 1;
  memcpy(openName, working, sizeof openName);
  if (SchemeResolve(record, working) != nullptr) {
    // A module gets the base URL exactly as given, possibly none.
    const IOFns* table = ModuleTable(record);
    const int32_t result = table != nullptr && table->Open != nullptr
                               ? table->Open(working, modArg, third, baseUrl, mode)
                               : 0;
    if (ModuleOpened(record, result, openName)) return FileHandleOf(record);
    return ERR_OPEN;
  }
  const UrlStep step =
      UrlOpenSteps(record, working, openName, baseUrl != nullptr ? baseUrl : DefaultBaseUrl, name);
  if (step == URL_OPENED) return FileHandleOf(record);
  if (step == URL_REFUSED) {
    FileRecRelease(record);
    return ERR_OPEN;
  }
  const char* local = LocalPath(openName);
  memmove(record->name, local, strlen(local) + 1);
  HANDLE file = CreateFileA(record->name, GENERIC_READ, request.share, nullptr, OPEN_EXISTING,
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
  // A URL record, with its stream or one whose reopen lost it: the release closes
  // what it holds.
  if (record->isUrl) {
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
    const IOFns* table = AtomicLoad(&row->ioFns);
    if (table == nullptr || table->Delete == nullptr) return missing;
    return table->Delete(working, modArg);
  }
  if (!DeleteFileA(working)) return MapSystemError(ERR_DELETE);
  return 0;
}
