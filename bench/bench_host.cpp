// Benchmark support: the driver through the host binding, scratch files, counted
// documents.
#include "bench_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "client/driver_load.h"
#include "vivere.h"

namespace {

// The one counter of the process: every counted document's table leads to it.
std::unique_ptr<IOCounter> Counter;

struct Scratch {
  std::string root;
  ~Scratch() {
    std::error_code error;
    if (!root.empty()) std::filesystem::remove_all(root, error);
  }
};

}  // namespace

const DriverEntries* Driver() {
  static LoadedDriver driver;
  // A name without a folder is looked for beside the platform library: the bin folder.
  static const bool bound = LoadDriver(nullptr, &driver);
  if (!bound) {
    fprintf(stderr, "viv_bench: cannot load the driver (error %u, binding %d)\n",
            static_cast<unsigned>(driver.systemError), static_cast<int>(driver.bindResult));
  }
  return bound ? &driver.entries : nullptr;
}

std::string ScratchPath(const std::string& name) {
  static Scratch scratch;
  if (scratch.root.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "viv-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) scratch.root = pattern;
  }
  return scratch.root + "/" + name;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool whole = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && whole;
}

std::vector<uint8_t> CmpImage(uint32_t width, uint32_t length, uint32_t dataSize) {
  std::vector<uint8_t> image(CMP_HEADER_SIZE + dataSize, 0);
  image[0] = 16;
  image[12] = static_cast<uint8_t>(width & 0xFF);
  image[13] = static_cast<uint8_t>(width >> 8);
  image[14] = static_cast<uint8_t>(length & 0xFF);
  image[15] = static_cast<uint8_t>(length >> 8);
  // The driver moves coded bytes unchanged, so any bytes stand for coded data.
  uint32_t state = 0x12345678u;
  for (uint32_t i = 0; i < dataSize; ++i) {
    state = state * 1664525u + 1013904223u;
    image[CMP_HEADER_SIZE + i] = static_cast<uint8_t>(state >> 24);
  }
  return image;
}

CmpDoc* NewCountedDoc(const std::string& path) {
  const DriverEntries* driver = Driver();
  if (driver == nullptr) return nullptr;
  CmpDoc* doc = nullptr;
  if (driver->New(&doc) != 0) return nullptr;
  const Tag name = TagListFind(driver->Tags(doc), TAG_FILE_NAME);
  if (TagSetData(name, 0, TYPE_ASCII, 0, path.c_str()) != 0) {
    driver->Free(doc);
    return nullptr;
  }
  // Counts only: recording every call would weigh on what is measured.
  if (Counter == nullptr) Counter = std::make_unique<IOCounter>(*driver, doc, false);
  else Counter->Install(doc);
  return doc;
}

IOCounts CurrentIOCounts() {
  IOCounts counts;
  if (Counter == nullptr) return counts;
  counts.opens = Counter->Count(IO_OPEN);
  counts.creates = Counter->Count(IO_CREATE);
  counts.closes = Counter->Count(IO_CLOSE);
  counts.reads = Counter->Count(IO_READ);
  counts.writes = Counter->Count(IO_WRITE);
  counts.seeks = Counter->Count(IO_SEEK);
  return counts;
}

void ResetIOCounts() {
  if (Counter != nullptr) Counter->Reset();
}
