// The I/O function table through which every byte of a document moves, and the
// FileHandle its open and create operations give.
#pragma once

#include "viv_api.h"

// Positive: designates an open record of the I/O layer that made it. 0: no record.
// Negative: an error code.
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

enum : uint16_t {
  IOFNS_VERSION = 3,      // the version the driver's own table carries
  IOFNS_MIN_VERSION = 3,  // oldest module table accepted
};

// 52 bytes on the 32-bit build; the same layout in the driver's, a host's and a
// scheme module's table. A slot is null where the table lacks the operation.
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
static_assert(sizeof(IOFns) == 52, "IOFns is a 52-byte interface on 32-bit");
static_assert(offsetof(IOFns, Create) == 4 && offsetof(IOFns, Seek) == 28, "IOFns slots");
#endif

// Seek origins.
enum : uint32_t { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Entry point a scheme I/O module exports: its table, valid while it stays loaded.
typedef const IOFns*(VIV_API* RIOGetIOFuncsFn)(void);
