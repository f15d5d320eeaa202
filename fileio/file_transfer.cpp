// Close, write, read and seek of the default I/O table, each through the operations
// of the record's kind; and the table itself.
#include "fileio/fileio.h"

// Turns a handle back into its record with FileRecOf and passes the call to the record's methods
// table, so module, URL and local files share the same entry points. A handle without a record
// gives ERR_BAD_HANDLE.
int32_t VIV_API FileClose(FileHandle handle) {
  // Closing 0 succeeds with nothing done, while a read, write or seek on it is refused.
  if (handle == 0) return 0;
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  return record->methods->Close(record);
}

int32_t VIV_API FileWrite(FileHandle handle, const void* bytes, uint32_t count) {
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  return record->methods->Write(record, bytes, count);
}

int32_t VIV_API FileRead(FileHandle handle, void* buffer, uint32_t count) {
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  return record->methods->Read(record, buffer, count);
}

int32_t VIV_API FileSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  FileRec* record = FileRecOf(handle);
  if (record == nullptr) return ERR_BAD_HANDLE;
  return record->methods->Seek(record, offset, origin);
}

void FileDefaultIOFns(IOFns* fns) {
  *fns = IOFns{};
  // A field not set from here on keeps its IOFns{} value.
  fns->version = IOFNS_VERSION;
  fns->Create = FileCreate;
  fns->Delete = FileDelete;
  fns->Open = FileOpen;
  fns->Close = FileClose;
  fns->Write = FileWrite;
  fns->Read = FileRead;
  fns->Seek = FileSeek;
}
