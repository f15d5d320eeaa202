// The I/O function table through which every byte of a document moves, and the
// FileHandle its open and create operations give. A host reads a document's table
// with VivEreGetIOFns and replaces it with VivEreSetIOFns (vivere.h); a scheme I/O
// module (such as tevramn for "mem://" names) hands the driver's own I/O layer its
// table through its export RIOGetIOFuncs.
//
// What the driver calls and relies on:
//   Open(name, 0, IOSignature value, base URL, open mode) and
//   Create(name, 0, IOSignature value, BaseUrl value, creation mode) for the
//     document's file, where name is the FileName tag's text; the base URL on the
//     32-bit build the BaseUrl tag's value as the address of a text, on 64-bit builds
//     (where an address does not fit a tag's value) the text of an ASCII BaseUrl tag;
//     the open mode the OpenMode tag's word without OPEN_CREATE and OPEN_NO_EXISTING;
//     the creation mode 0 (a table of the host's decides whether a file that is there
//     may be replaced; only the driver's own Create is asked for IO_CREATE_NEW after an
//     Open that gave no file). 0 or more is a handle, a negative result the document's
//     error;
//   Seek(handle, offset, origin) the new position counted from the start of the file,
//     negative on failure; the driver learns the file's size from Seek(0, end) and
//     keeps every result as the document's position;
//   Read(handle, buffer, count) the number of bytes read; fewer than count is a short
//     read (ERR_SHORT_READ), a negative result the error;
//   Write(handle, bytes, count) 0 or more on success, a negative error code;
//   Close(handle) once per handle; the handle is given up whatever the result, and a
//     negative result is VivEreDocClose's, recorded as the document's error.
// A slot left null fails where the driver would call it, with ERR_NO_MODULE_OP
// recorded and nothing else touched. The driver never calls Delete. Every value is 32-bit and every operation uses
// VIV_API; the operations get no context of their own, so a table that serves several
// documents tells them apart by the handles it gives.
#pragma once

#include "viv_api.h"

// Positive: designates an open record of the I/O layer that made it. 0: no record.
// Negative: an error code. A table of the host's may give any values of 0 and above.
typedef int32_t FileHandle;

typedef FileHandle(VIV_API* IOCreateFn)(const char* name, uint32_t modArg, uint32_t third,
                                        uint32_t fourth, uint32_t mode);
typedef int32_t(VIV_API* IODeleteFn)(const char* name, uint32_t modArg);
typedef FileHandle(VIV_API* IOOpenFn)(const char* name, uint32_t modArg, uint32_t third,
                                      const char* baseUrl, uint32_t mode);
typedef int32_t(VIV_API* IOCloseFn)(FileHandle handle);
typedef int32_t(VIV_API* IOWriteFn)(FileHandle handle, const void* bytes, uint32_t count);
typedef int32_t(VIV_API* IOReadFn)(FileHandle handle, void* buffer, uint32_t count);
typedef int32_t(VIV_API* IOSeekFn)(FileHandle handle, int32_t offset, uint32_t origin);

VIV_ENUM(uint16_t) {
  IOFNS_VERSION = 3,      // the version the driver's own table carries
  IOFNS_MIN_VERSION = 3,  // oldest module table accepted
};

// 52 bytes on the 32-bit build; the same layout in the driver's, a host's and a
// scheme module's table. A slot is null where the table lacks the operation; the
// driver's I/O layer accepts a module's table only from version IOFNS_MIN_VERSION on.
typedef struct IOFns IOFns;
struct IOFns {
  uint16_t version;
  uint16_t reserved;
  IOCreateFn Create;
  IODeleteFn Delete;
  IOOpenFn Open;
  IOCloseFn Close;
  IOWriteFn Write;
  IOReadFn Read;
  IOSeekFn Seek;
  void* spare[5];  // never called; zero in the driver's table
};

#if VIV_32BIT
VIV_STATIC_ASSERT(sizeof(IOFns) == 52, "IOFns is a 52-byte interface on 32-bit");
VIV_STATIC_ASSERT(offsetof(IOFns, Create) == 4 && offsetof(IOFns, Seek) == 28, "IOFns slots");
#endif

// Bits of the creation mode, Create's last argument.
VIV_ENUM(uint32_t) {
  IO_CREATE_NEW = 0x8000u,  // the file must not exist yet: one that is there is refused,
                            // left as it is, and the result is a negative code
};

// Seek origins.
VIV_ENUM(uint32_t) { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Entry point a scheme I/O module exports: its table, valid while it stays loaded.
typedef const IOFns*(VIV_API* RIOGetIOFuncsFn)(void);
