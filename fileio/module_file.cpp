// Module records: files of a scheme's loadable I/O module, made by the module's
// Create or Open and served by its table; and the deletion of a scheme's names.
#include <string.h>

#include "viv_atomic.h"
#include "fileio/fileio.h"
#include "viv_text.h"

// The table of a module record's scheme; null when the scheme has none.
static const IOFns* ModuleTable(const FileRec* record) {
  return AtomicLoad(&record->scheme->ioFns);
}

// Calls a module record's operation with the record's module handle (widened with
// its sign). An operation the table lacks gives ERR_NO_MODULE_OP through the mapping,
// taken from the last error as it stands when the operation is called.
template <typename Fn, typename... Args>
static int32_t ModuleCall(const FileRec* record, Fn IOFns::*slot, Args... args) {
  const int32_t missing = MapSystemError(ERR_NO_MODULE_OP);
  const IOFns* table = ModuleTable(record);
  if (table == nullptr || table->*slot == nullptr) return missing;
  return (table->*slot)(record->moduleHandle, args...);
}

// A table without Close leaves the record allocated, as the module's file is.
static int32_t ModuleClose(FileRec* record) {
  const int32_t missing = MapSystemError(ERR_NO_MODULE_OP);
  const IOFns* table = ModuleTable(record);
  if (table == nullptr || table->Close == nullptr) return missing;
  const int32_t result = table->Close(record->moduleHandle);
  FileRecRelease(record);
  return result;
}

static int32_t ModuleWrite(FileRec* record, const void* bytes, uint32_t count) {
  return ModuleCall(record, &IOFns::Write, bytes, count);
}

static int32_t ModuleRead(FileRec* record, void* buffer, uint32_t count) {
  return ModuleCall(record, &IOFns::Read, buffer, count);
}

static int32_t ModuleSeek(FileRec* record, int32_t offset, uint32_t origin) {
  return ModuleCall(record, &IOFns::Seek, offset, origin);
}

const FileMethods ModuleFileMethods = {
    ModuleClose,  // Close
    ModuleWrite,  // Write
    ModuleRead,   // Read
    ModuleSeek,   // Seek
};

// The low 16 bits of a module's Create or Open result, as a signed number: the
// module's handle, an open file only when positive.
static int16_t ModuleHandleOf(int32_t result) {
  return static_cast<int16_t>(static_cast<uint16_t>(result));
}

// True when a file must not exist yet and the module has one of that name: the module
// is asked to open it (and the handle closed again), since it is never told of the
// create-new bit and a create would replace it.
static bool ModuleNameTaken(const IOFns* table, const ModuleRequest& request) {
  if (!request.isExclusive || table->Open == nullptr) return false;
  const int16_t handle =
      ModuleHandleOf(table->Open(request.name, request.modArg, request.third, nullptr, 0));
  if (handle <= 0) return false;
  if (table->Close != nullptr) table->Close(handle);
  SetLastError(ERROR_FILE_EXISTS);
  return true;
}

// The module's answer to the request: 0 (no file) when its table lacks the operation.
static int32_t ModuleAnswer(const IOFns* table, const ModuleRequest& request) {
  if (table == nullptr) return 0;
  if (!request.isCreate) {
    if (table->Open == nullptr) return 0;
    return table->Open(request.name, request.modArg, request.third, request.baseUrl,
                       request.mode);
  }
  if (table->Create == nullptr || ModuleNameTaken(table, request)) return 0;
  return table->Create(request.name, request.modArg, request.third, request.fourth,
                       request.mode);
}

FileHandle ModuleFileOpen(FileRec* record, const ModuleRequest& request) {
  record->methods = &ModuleFileMethods;
  record->moduleHandle = ModuleHandleOf(ModuleAnswer(ModuleTable(record), request));
  if (record->moduleHandle <= 0) {
    FileRecRelease(record);
    return request.isCreate ? MapSystemError(ERR_CREATE) : ERR_OPEN;
  }
  const size_t length = VivTextLength(request.keptName, FILE_NAME_CAPACITY - 1);
  memcpy(record->name, request.keptName, length);
  record->name[length] = '\0';
  return FileHandleOf(record);
}

int32_t ModuleFileDelete(const SchemeEntry* row, const char* name, uint32_t modArg) {
  const int32_t missing = MapSystemError(ERR_NO_MODULE_OP);
  const IOFns* table = AtomicLoad(&row->ioFns);
  if (table == nullptr || table->Delete == nullptr) return missing;
  return table->Delete(name, modArg);
}
