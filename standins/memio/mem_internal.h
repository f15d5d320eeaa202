// The store of named memory files shared by the I/O table and the calls by name.
#pragma once

#include <stdint.h>

#include "lock_held.h"

// One lock over the store and the open handles: documents on several threads use
// their own names at once. Every export and every operation of the table holds it
// while it runs; the routines below expect it held.
extern Lock MemLock;

struct MemFile {
  char* name;
  uint8_t* bytes;
  uint32_t size;
  uint32_t capacity;
  uint32_t opens;  // handles open on it; it cannot be removed while above 0
};

// 0 when name is usable as a file name, else ERR_INVALID_ARG.
int32_t MemNameCheck(const char* name);
MemFile* MemFileFind(const char* name);
// The file of that name, made empty if it did not exist; null with *code set when
// the store is full or out of memory.
MemFile* MemFileMake(const char* name, int32_t* code);
// Makes room for size bytes, zero-filling from the current size; size becomes the
// file's size when it is larger. 0 or a code.
int32_t MemFileGrow(MemFile* file, uint64_t size);
// Removes a file no handle has open: 0, ERR_NOT_FOUND or ERR_DELETE.
int32_t MemFileDrop(const char* name);
