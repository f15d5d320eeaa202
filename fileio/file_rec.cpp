// File records and the handles that designate them.
#include "fileio/fileio.h"

#if !VIV_32BIT
// Slots of open records; a handle is its slot's index plus one. The registry is a
// plain zero-initialised table: nothing to construct at load.
enum : uint32_t { FILE_REGISTRY_SLOTS = 16384 };
static FileRec* FileRegistry[FILE_REGISTRY_SLOTS];
static uint32_t FileRegistryNext;  // where the search for a free slot starts
#endif

FileRec* FileRecAlloc(void) {
  FileRec* record = static_cast<FileRec*>(LocalAlloc(LPTR, sizeof(FileRec)));
  if (record == nullptr) return nullptr;
#if !VIV_32BIT
  for (uint32_t i = 0; i < FILE_REGISTRY_SLOTS; ++i) {
    const uint32_t slot = (FileRegistryNext + i) % FILE_REGISTRY_SLOTS;
    if (FileRegistry[slot] == nullptr) {
      FileRegistry[slot] = record;
      record->slot = slot;
      FileRegistryNext = (slot + 1) % FILE_REGISTRY_SLOTS;
      return record;
    }
  }
  LocalFree(record);
  SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return nullptr;
#else
  return record;
#endif
}

FileHandle FileHandleOf(const FileRec* record) {
#if VIV_32BIT
  // Records lie at even addresses: the shift keeps every valid handle positive.
  return static_cast<FileHandle>(reinterpret_cast<uintptr_t>(record) >> 1);
#else
  return static_cast<FileHandle>(record->slot + 1);
#endif
}

FileRec* FileRecOf(FileHandle handle) {
  if (handle <= 0) return nullptr;
#if VIV_32BIT
  return reinterpret_cast<FileRec*>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)) << 1);
#else
  const uint32_t slot = static_cast<uint32_t>(handle) - 1;
  return slot < FILE_REGISTRY_SLOTS ? FileRegistry[slot] : nullptr;
#endif
}

typedef BOOL(WINAPI* InternetCloseHandleFn)(void* handle);

// Closes the record's internet handles, drops its reference to the internet library
// and frees it. It closes neither the local file nor a module's file.
void FileRecRelease(FileRec* record) {
  if (record == nullptr) return;
  if (record->internetLib != nullptr) {
    if (record->session != nullptr) {
      FARPROC proc = GetProcAddress(record->internetLib, "InternetCloseHandle");
      if (proc != nullptr) {
        InternetCloseHandleFn close = ProcAs<InternetCloseHandleFn>(proc);
        if (record->stream != nullptr) close(record->stream);
        close(record->session);
      }
    }
    FreeLibrary(record->internetLib);
  }
#if !VIV_32BIT
  if (record->slot < FILE_REGISTRY_SLOTS && FileRegistry[record->slot] == record)
    FileRegistry[record->slot] = nullptr;
#endif
  LocalFree(record);
}
