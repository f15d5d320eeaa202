// The file access layer: records behind FileHandles, the scheme table with its
// modules, the error mapping, and the seven operations of the default I/O table.
#pragma once

#include "fileio/atomic.h"
#include "iofns.h"
#include "viv_errors.h"
#include "viv_win.h"

enum : uint32_t {
  FILE_NAME_CAPACITY = 1024,  // working buffer: names of up to 1023 characters
};

// A row of the scheme table.
struct SchemeEntry {
  const char* prefix;      // begins every name of the scheme; null ends the table
  const char* moduleName;  // the scheme's I/O module (SchemeResolve says where it is found)
  uint32_t loadFailed;     // 1 once loading failed or the table was refused; final
  HMODULE module;
  const IOFns* ioFns;      // the module's table as last returned
};

extern SchemeEntry SchemeTable[];

// The record behind a FileHandle, zero-filled from the process's local heap.
struct FileRec {
  SchemeEntry* scheme;    // set for a module record
  int16_t moduleHandle;   // the module's own handle for this file
  HANDLE osHandle;        // the open local file
  void* session;          // internet session
  void* stream;           // the opened URL; absent after a reopen that failed
  HMODULE internetLib;    // this record's reference to the internet library
  FARPROC readFn;
  FARPROC setPointerFn;
  uint32_t isFtp;
  int32_t ftpPosition;
  int32_t ftpLength;
  uint32_t writePending;  // open for reading only until the first write reopens it
  uint32_t isUrl;         // opened as a URL: read-only, served by the internet library
  // The whole name as opened: the write upgrade reopens exactly this file, so the
  // record keeps as much as the working buffer holds.
  char name[FILE_NAME_CAPACITY];
  uint32_t access;        // desired access requested by the open
  uint32_t share;         // share mode requested by the open
  uint32_t slot;          // the record's place in the handle registry, where there is one
};

// Records and their handles. The build compiles one handle scheme: on 32-bit a handle
// is the record's address shifted right by one (file_rec_address.cpp); elsewhere it is
// the record's slot in a registry, validated on every use (file_rec_registry.cpp).
// Both are safe for documents on several threads.
FileRec* FileRecAlloc(void);
FileHandle FileHandleOf(const FileRec* record);
FileRec* FileRecOf(FileHandle handle);  // null for a handle that designates no record
void FileRecRelease(FileRec* record);
// The scheme's own part of a record's life: false when no handle can be had.
bool FileHandleAssign(FileRec* record);
void FileHandleRetire(FileRec* record);
// The text whose address a 32-bit tag value holds (the BaseUrl tag), or null on a
// build whose addresses do not fit in one.
const char* FileWordAddress(uint32_t word);

// Folders the layer loads modules from, each by a full path: never by a bare name,
// which the system would look for along a search that includes the current folder.
enum ModuleFolder {
  MODULE_FOLDER_DRIVER,   // the folder of the driver's own file
  MODULE_FOLDER_PROGRAM,  // the folder of the program's file
  MODULE_FOLDER_SYSTEM,   // the system folder (natively the platform library's)
};
// The full path of the module file name in folder; false when it is not known or does
// not fit in size bytes.
bool FileModulePath(ModuleFolder folder, const char* name, char* path, size_t size);

SchemeEntry* SchemeFind(const char* name);
// Rewrites '\' as '/' in the run of slashes right behind the name's first ':'.
void SchemeNormalise(char* name);
SchemeEntry* SchemeResolve(FileRec* record, char* name);

// The error code for the calling thread's last system error, or defaultCode.
int32_t MapSystemError(int32_t defaultCode);

// Copies name into a working buffer of FILE_NAME_CAPACITY bytes; false when it
// does not fit (names are refused, never cut into another file's name).
bool FileNameCopy(char* buffer, const char* name);

VIV_EXTERN_C {
  FileHandle VIV_API FileCreate(const char* name, uint32_t modArg, uint32_t third,
                                uint32_t fourth, uint32_t mode);
  int32_t VIV_API FileDelete(const char* name, uint32_t modArg);
  FileHandle VIV_API FileOpen(const char* name, uint32_t modArg, uint32_t third,
                              const char* baseUrl, uint32_t mode);
  int32_t VIV_API FileClose(FileHandle handle);
  int32_t VIV_API FileWrite(FileHandle handle, const void* bytes, uint32_t count);
  int32_t VIV_API FileRead(FileHandle handle, void* buffer, uint32_t count);
  int32_t VIV_API FileSeek(FileHandle handle, int32_t offset, uint32_t origin);
}

// The table of a module record's scheme; null when the scheme has none.
inline const IOFns* ModuleTable(const FileRec* record) {
  return record->scheme != nullptr ? AtomicLoad(&record->scheme->ioFns) : nullptr;
}

// Calls a module record's operation with the record's module handle (widened with
// its sign). An operation the table lacks gives ERR_NO_MODULE_OP through the mapping,
// taken from the last error as it stands when the operation is called.
template <typename Fn, typename... Args>
int32_t ModuleCall(const FileRec* record, Fn IOFns::*slot, Args... args) {
  const int32_t missing = MapSystemError(ERR_NO_MODULE_OP);
  const IOFns* table = ModuleTable(record);
  if (table == nullptr || table->*slot == nullptr) return missing;
  return (table->*slot)(record->moduleHandle, args...);
}

// The table every new document starts with.
void FileDefaultIOFns(IOFns* fns);
