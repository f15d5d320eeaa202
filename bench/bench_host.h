// Benchmark support: the driver bound through the one host binding (client/), a
// scratch folder for the files, and documents whose calls the counting table counts.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "client/counting_io.h"
#include "client/driver_entries.h"

// The driver module beside this program, loaded once; null when it cannot be loaded.
const DriverEntries* Driver();

// A folder of this process's own, removed at exit.
std::string ScratchPath(const std::string& name);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// A .CMP file image: the 16-byte header, then dataSize bytes of a fixed pattern.
std::vector<uint8_t> CmpImage(uint32_t width, uint32_t length, uint32_t dataSize);

// A new document whose FileName names path, reached through the counting table; null
// on failure.
CmpDoc* NewCountedDoc(const std::string& path);

// Calls of each operation through the counting table since the last reset.
struct IOCounts {
  uint64_t opens = 0;
  uint64_t creates = 0;
  uint64_t closes = 0;
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t seeks = 0;
  uint64_t All() const { return opens + creates + closes + reads + writes + seeks; }
};
IOCounts CurrentIOCounts();
void ResetIOCounts();
