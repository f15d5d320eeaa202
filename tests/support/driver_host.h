// Test support: loads the driver as a host does (TevIFSetup and the entry table),
// temporary folders, fixture paths, and a counting I/O table.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/counting_io.h"
#include "client/driver_entries.h"
#include "viv_win.h"
#include "vivere.h"

// The driver module bound through TevIFSetup, its entries typed (client/).
struct DriverHost : DriverEntries {
  HMODULE module = nullptr;
};

// Path of the driver module in the build's bin folder.
std::string DriverPath();
// Loads the driver and fills the table; the module stays loaded for the process.
// Fails the current test (and returns false) when something is missing.
bool LoadDriver(DriverHost* host);
// The one driver every test of a program shares.
const DriverHost& Driver();

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Path of name inside the folder, as the driver is given it.
  std::string Path(const std::string& name) const;

 private:
  std::string root_;
};

// Path of a committed fixture in tests/data, as the driver is given it.
std::string DataPath(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// A .CMP file image: the 16-byte header with width and length, then data.
std::vector<uint8_t> CmpImage(uint32_t width, uint32_t length, const std::vector<uint8_t>& data);
// Bytes that look like nothing in particular and differ from block to block: a
// xorshift sequence from seed (not 0), so that different seeds give different bytes.
std::vector<uint8_t> NoiseBytes(size_t count, uint32_t seed);

// Sets a document tag through the tag library.
void SetTagValue(TagList list, uint32_t number, uint32_t value);
void SetTagText(TagList list, uint32_t number, const std::string& text);
uint32_t TagValue(TagList list, uint32_t number);

// The counting I/O table (client/) on the shared driver, held by the test that
// installs it, so that a failed assertion leaves nothing behind.
class CountingIO : public IOCounter {
 public:
  explicit CountingIO(CmpDoc* doc) : IOCounter(Driver(), doc) {}
};

// Compares a recorded call sequence with the expected table as a whole: op, Seek
// offset, argument and name of every call, and its result unless the expected row's
// result is ANY_RESULT. On a difference both tables are printed, call by call.
constexpr int32_t ANY_RESULT = INT32_MIN;
::testing::AssertionResult SameCalls(const std::vector<IOCall>& got, const std::vector<IOCall>& expected);
