// An I/O table over files kept in this process's memory, for hosts that hand the
// driver bytes they already hold (and for tests that want no disk). A host installs
// MemoryIOTable() on a document with VivEreSetIOFns; names are compared byte for byte.
//
// Open of a stored name and Create (which makes the file, or empties it; with the
// create-new bit MEMORY_CREATE_NEW of its mode a stored name is refused with
// ERR_CREATE and keeps its bytes) give handles from 1 with their own position at 0; Read and Write move it, Write extends the file;
// Seek from the start, the position or the end to any place from 0 to 2^31 - 1.
// Codes: ERR_OPEN for a name not stored, ERR_BAD_HANDLE for a handle not open,
// ERR_INVALID_ARG for a bad origin or a null name, ERR_SEEK for a place out of range,
// ERR_NOT_FOUND when Delete finds no such name, ERR_DISK_FULL past 2^31 - 1 bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "iofns.h"

// Create's mode bit for a file that must not exist yet.
enum : uint32_t { MEMORY_CREATE_NEW = 0x8000u };

// Stores bytes under name, replacing what was there.
void MemoryIOPut(const std::string& name, const std::vector<uint8_t>& bytes);
// The bytes stored under name; false when there is none.
bool MemoryIOGet(const std::string& name, std::vector<uint8_t>* bytes);
// Forgets every stored name and open handle.
void MemoryIOClear();
// The table, version 3, with all seven operations.
IOFns MemoryIOTable();
