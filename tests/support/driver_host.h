// Test support: loads the driver as a host does (TevIFSetup and the entry table),
// temporary folders, fixture paths, and a counting I/O table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "viv_win.h"
#include "vivere.h"

// The driver module bound through TevIFSetup. Entries are called through the table.
struct DriverHost {
  HMODULE module = nullptr;
  VivProc table[CMP_ENTRY_COUNT] = {};
  uint32_t word = 0;

  template <typename Fn>
  Fn Entry(uint32_t slot) const {
    return reinterpret_cast<Fn>(table[slot]);
  }
  // The most used entries, typed.
  int32_t New(CmpDoc** doc) const { return Entry<VivEreNewFn>(SLOT_NEW)(doc); }
  int32_t New2(CmpDoc** doc, TagList tags) const { return Entry<VivEreNew2Fn>(SLOT_NEW2)(doc, tags); }
  int32_t Free(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_FREE)(doc); }
  int32_t Error(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_ERROR)(doc); }
  int32_t Open(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_DOC_OPEN)(doc); }
  int32_t Close(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_DOC_CLOSE)(doc); }
  TagList Tags(void* object) const { return Entry<VivEreTagsFn>(SLOT_DOC_TAGS)(object); }
  int32_t PageCount(CmpDoc* doc) const { return Entry<VivEreDocFn>(SLOT_DOC_PAGE_COUNT)(doc); }
  int32_t SetIO(CmpDoc* doc, const IOFns* fns) const {
    return Entry<VivEreSetIOFnsFn>(SLOT_SET_IOFNS)(doc, fns);
  }
  int32_t GetIO(CmpDoc* doc, IOFns* fns) const { return Entry<VivEreIOFnsFn>(SLOT_GET_IOFNS)(doc, fns); }
  int32_t PageOpen(CmpDoc* doc, CmpPage** page, int32_t n, uint32_t flags) const {
    return Entry<VivErePageOpenFn>(SLOT_PAGE_OPEN)(doc, page, n, flags);
  }
  int32_t PageReset(CmpPage* page) const { return Entry<VivErePageFn>(SLOT_PAGE_RESET)(page); }
  int32_t PageClose(CmpPage* page) const { return Entry<VivErePageFn>(SLOT_PAGE_CLOSE)(page); }
  int32_t PageRead(CmpPage* page, void* buffer, uint32_t count) const {
    return Entry<VivErePageReadFn>(SLOT_PAGE_READ)(page, buffer, count);
  }
  int32_t PageWrite(CmpPage* page, const void* buffer, uint32_t count) const {
    return Entry<VivErePageWriteFn>(SLOT_PAGE_WRITE)(page, buffer, count);
  }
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

// Sets a document tag through the tag library.
void SetTagValue(TagList list, uint32_t number, uint32_t value);
void SetTagText(TagList list, uint32_t number, const std::string& text);
uint32_t TagValue(TagList list, uint32_t number);

// A counting I/O table: wraps the table a document has and records every call, with
// optional failures. One is active at a time.
struct IOCall {
  char op;         // 'c' create, 'd' delete, 'o' open, 'C' close, 'W' write, 'R' read, 'S' seek
  int32_t offset;  // Seek's offset
  uint32_t arg;    // Read/Write count, Seek origin, Open/Create mode
  int32_t result;
  std::string name;  // Open, Create and Delete: the name passed
};

class CountingIO {
 public:
  // Wraps the document's current table; the document uses the counting one from now on.
  explicit CountingIO(CmpDoc* doc);
  ~CountingIO();
  // The nth call (1 = next) of op from now returns code instead of reaching the file;
  // op '*' counts calls of every operation.
  void Fail(char op, uint32_t nth, int32_t code);
  // The nth Read from now returns at most count bytes.
  void ShortRead(uint32_t nth, uint32_t count);
  std::vector<IOCall> calls;
  std::vector<IOCall> Of(char op) const;
  size_t Count(char op) const { return Of(op).size(); }
  IOFns inner{};
};
