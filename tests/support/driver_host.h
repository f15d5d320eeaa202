// Test support: loads the driver as a host does (TevIFSetup and the entry table),
// documents that free themselves, temporary folders, fixture paths, and a counting
// I/O table.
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

// A document of a driver that frees itself, with what it holds open (its file, its
// pages), when the object goes, so that an assertion that returns early leaves nothing
// behind. It stands wherever a CmpDoc* does; Free frees it at the point the test chooses
// and gives the driver's result.
class DocHandle {
 public:
  DocHandle() = default;
  // Holds doc of entries' driver (null: the shared one).
  explicit DocHandle(CmpDoc* doc, const DriverEntries* entries = nullptr) : doc_(doc), entries_(entries) {}
  // Holds nothing yet; New or New2 of entries' driver fills it through Out().
  explicit DocHandle(const DriverEntries& entries) : entries_(&entries) {}
  ~DocHandle() { Free(); }
  DocHandle(DocHandle&& other) noexcept : doc_(other.doc_), entries_(other.entries_) { other.doc_ = nullptr; }
  DocHandle& operator=(DocHandle&& other) noexcept;
  DocHandle(const DocHandle&) = delete;
  DocHandle& operator=(const DocHandle&) = delete;

  // Where New or New2 puts the document; one held before is freed first.
  CmpDoc** Out() {
    Free();
    return &doc_;
  }
  operator CmpDoc*() const { return doc_; }
  CmpDoc* operator->() const { return doc_; }
  // Frees the document now: the driver's result, or 0 when none is held.
  int32_t Free();

 private:
  CmpDoc* doc_ = nullptr;
  const DriverEntries* entries_ = nullptr;
};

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
