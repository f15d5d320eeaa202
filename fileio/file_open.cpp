// Create, open and delete of the default I/O table: each tells what kind of name it
// has (a scheme module's, a URL, a local file) and hands it to that kind, which makes
// the record with its kind's operations.
#include <string.h>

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
  if (SchemeResolve(record, working) == nullptr) return LocalFileCreate(record, working, request);
  // The create-new bit is the driver's own: a module is never told of it, and an
  // existing file of the module's is refused instead.
  const ModuleRequest call = {
      true,                             // isCreate
      request.isExclusive,              // isExclusive
      working,                          // name
      modArg,                           // modArg
      third,                            // third
      fourth,                           // fourth
      nullptr,                          // baseUrl: a create has none
      mode & ~CREATE_MODE_MUST_BE_NEW,  // mode
      working,                          // keptName: the name as normalised
  };
  return ModuleFileOpen(record, call);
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
    const ModuleRequest call = {
        false,     // isCreate
        false,     // isExclusive
        working,   // name
        modArg,    // modArg
        third,     // third
        0,         // fourth: an open has none
        baseUrl,   // baseUrl
        mode,      // mode
        openName,  // keptName: the name as given
    };
    return ModuleFileOpen(record, call);
  }
  const UrlStep step =
      UrlOpenSteps(record, working, openName, baseUrl != nullptr ? baseUrl : DefaultBaseUrl, name);
  if (step == URL_OPENED) return FileHandleOf(record);
  if (step == URL_REFUSED) {
    FileRecRelease(record);
    return ERR_OPEN;
  }
  return LocalFileOpen(record, LocalPath(openName));
}

int32_t VIV_API FileDelete(const char* name, uint32_t modArg) {
  char working[FILE_NAME_CAPACITY];
  if (!FileNameCopy(working, name)) return ERR_DELETE;
  const SchemeEntry* row = SchemeResolve(nullptr, working);
  if (row != nullptr) return ModuleFileDelete(row, working, modArg);
  if (!DeleteFileA(working)) return MapSystemError(ERR_DELETE);
  return 0;
}
