// The "mem://" I/O module stand-in (tevramn): named files kept in the process's
// memory, served through the I/O table that RIOGetIOFuncs returns, plus three calls
// by name (plain C calls) for a host that puts bytes under a name or takes them back
// without going through the driver. A name is any text of 1 to MEM_NAME_MAX
// characters, compared byte for byte (the driver hands names in as "mem://buf").
//
// The table's operations: Open of an existing name and Create (which makes the file,
// or empties an existing one) give a handle from 1 to MEM_MAX_HANDLES with its own
// position at 0; every handle may read and write (modArg, the third and fourth values
// and the open mode are not used; of the creation mode only MEM_CREATE_NEW). Read and
// Write move the position; Write extends the file, zero-filling any gap; Seek from the
// start, the current position or the end (origins 0, 1, 2) to any target from 0 to
// 2^31 - 1, returning it. Delete removes a name that no handle has open. Close of 0 does nothing and succeeds.
//
// Codes (the driver's own, so a host can name them):
//   ERR_OPEN (-4515)        Open of a name that does not exist
//   ERR_CREATE (-4508)      Create with MEM_CREATE_NEW of a name that exists
//   ERR_NOT_FOUND (-4514)   Delete, MemFileGet or MemFileRemove of a missing name
//   ERR_DELETE (-4524)      Delete or MemFileRemove of a name that a handle has open
//   ERR_SYSTEM (-4523)      Open or Create with every handle in use, or MEM_MAX_FILES
//                           names in store
//   ERR_BAD_HANDLE (-4510)  a handle that is not open
//   ERR_INVALID_ARG (-4501) null or empty name, name too long, null buffer, bad origin
//   ERR_SEEK (-4517)        a Seek target below 0 or above 2^31 - 1
//   ERR_DISK_FULL (-4509)   a file would grow beyond MEM_FILE_MAX_BYTES
//   ERR_NO_MEMORY (-4500)   an allocation failed
//   ERR_SHORT_READ (-4415)  MemFileGet's buffer held only part of the file
// Files live until they are removed or the module is unloaded.
#pragma once

#include <stdint.h>

#include "iofns.h"

extern "C" {
// Makes name's content exactly count bytes from bytes (creating the name if needed);
// handles open on it keep their positions. 0 or a code.
int32_t MemFilePut(const char* name, const void* bytes, uint32_t count);
// Stores the file's size at *size (when size is not null) and copies as many of its
// bytes as capacity allows into buffer: 0 when all of them fit, ERR_SHORT_READ when
// only the first capacity bytes were copied, or a code with nothing stored.
int32_t MemFileGet(const char* name, void* buffer, uint32_t capacity, uint32_t* size);
// Removes the name and its bytes; 0 or a code.
int32_t MemFileRemove(const char* name);
}

enum : uint32_t {
  MEM_NAME_MAX = 1023,
  MEM_MAX_HANDLES = 32767,
  MEM_MAX_FILES = 4096,
  MEM_FILE_MAX_BYTES = 1u << 28,
  MEM_CREATE_NEW = IO_CREATE_NEW,  // creation mode bit: the file must not exist yet
};
