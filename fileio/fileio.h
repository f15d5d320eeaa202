// The file access layer: records behind FileHandles and the operations of each kind
// of record, the scheme table with its modules, the error mapping, and the seven
// operations of the default I/O table.
#pragma once

#include "viv_atomic.h"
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

struct FileRec;

// The operations of one kind of record: a scheme module's file (module_file.cpp), a
// URL (url_transfer.cpp) or a local file (local_file.cpp). A record's kind is chosen
// once, when the open or create that makes it learns what the name is; FileClose,
// FileWrite, FileRead and FileSeek reach the record only through its kind's table.
struct FileMethods {
  // Ends the record's file and releases the record; a module table without Close
  // leaves both as they are.
  int32_t (*Close)(FileRec* record);
  int32_t (*Write)(FileRec* record, const void* bytes, uint32_t count);
  int32_t (*Read)(FileRec* record, void* buffer, uint32_t count);
  int32_t (*Seek)(FileRec* record, int32_t offset, uint32_t origin);
};

extern const FileMethods ModuleFileMethods;
extern const FileMethods UrlFileMethods;
extern const FileMethods LocalFileMethods;

// The record behind a FileHandle, zero-filled from the process's local heap.
struct FileRec {
  const FileMethods* methods;  // the record's kind, set before its handle is given out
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

// True when name begins with "http:", "https:" or "ftp:" in any case: a URL, never
// the name of a local file, and never made or written.
bool UrlIsInternetName(const char* name);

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

// What FileCreate or FileOpen asks of a scheme's module.
struct ModuleRequest {
  bool isCreate;         // Create, else Open
  bool isExclusive;      // Create: a file of the module's that is there is refused
  const char* name;      // the normalised name the module is given
  uint32_t modArg;
  uint32_t third;
  uint32_t fourth;       // Create only
  const char* baseUrl;   // Open only: exactly as given, possibly none
  uint32_t mode;         // as the module is given it
  const char* keptName;  // the name the record keeps
};

// Makes record, resolved to a scheme, a module record and asks the scheme's module to
// create or open the file. The record's handle; or, with the record released,
// ERR_CREATE through the mapping for a create and ERR_OPEN for an open.
FileHandle ModuleFileOpen(FileRec* record, const ModuleRequest& request);
// Deletes a name of row's scheme through its module.
int32_t ModuleFileDelete(const SchemeEntry* row, const char* name, uint32_t modArg);

// A creation mode decoded once into what a local create does with it.
struct CreateRequest {
  bool isReadonly;   // handle opened for reading only
  bool isExclusive;  // the file must not exist yet
  DWORD attributes;
};

// Makes record a local record: creates the file path. The record's handle; or, with
// the record released, ERR_CREATE through the mapping.
FileHandle LocalFileCreate(FileRec* record, const char* path, const CreateRequest& request);
// Makes record a local record: opens path for reading with the record's share mode
// (the first write reopens it with the record's access). The record's handle; or,
// with the record released, ERR_OPEN.
FileHandle LocalFileOpen(FileRec* record, const char* path);

// The table every new document starts with.
void FileDefaultIOFns(IOFns* fns);
