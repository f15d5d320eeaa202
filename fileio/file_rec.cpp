// File records: allocation and release, shared by both handle schemes (a handle's
// meaning lives in file_rec_address.cpp or file_rec_registry.cpp, one of which the
// build compiles).
#include "fileio/fileio.h"

FileRec* FileRecAlloc(void) {
  FileRec* record = static_cast<FileRec*>(LocalAlloc(LPTR, sizeof(FileRec)));
  if (record == nullptr) return nullptr;
  if (!FileHandleAssign(record)) {
    LocalFree(record);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  return record;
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
  FileHandleRetire(record);
  LocalFree(record);
}
