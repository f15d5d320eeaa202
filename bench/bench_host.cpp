// Benchmark support: binding of the driver module, scratch files and the counting
// I/O table.
#include "bench_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "viv_win.h"

IOCounts g_ioCounts;

namespace {

template <typename Fn>
Fn SlotAs(VivProc slot) {
  return reinterpret_cast<Fn>(slot);
}

bool Bind(BenchDriver* out) {
  // A name without a folder is looked for beside the platform library: the bin folder.
  HMODULE module = LoadLibraryA("VIVERE");
  if (module == nullptr) {
    fprintf(stderr, "viv_bench: cannot load the driver (error %u)\n", GetLastError());
    return false;
  }
  auto setup = ProcAs<TevIFSetupFn>(GetProcAddress(module, "TevIFSetup"));
  VivProc table[CMP_ENTRY_COUNT] = {};
  uint32_t word = 0;
  if (setup == nullptr || setup(&word, table) != 0) {
    fprintf(stderr, "viv_bench: TevIFSetup failed\n");
    return false;
  }
  out->create = SlotAs<VivEreNewFn>(table[SLOT_NEW]);
  out->release = SlotAs<VivEreDocFn>(table[SLOT_FREE]);
  out->error = SlotAs<VivEreDocFn>(table[SLOT_ERROR]);
  out->open = SlotAs<VivEreDocFn>(table[SLOT_DOC_OPEN]);
  out->close = SlotAs<VivEreDocFn>(table[SLOT_DOC_CLOSE]);
  out->tags = SlotAs<VivEreTagsFn>(table[SLOT_DOC_TAGS]);
  out->setIO = SlotAs<VivEreSetIOFnsFn>(table[SLOT_SET_IOFNS]);
  out->getIO = SlotAs<VivEreIOFnsFn>(table[SLOT_GET_IOFNS]);
  out->pageOpen = SlotAs<VivErePageOpenFn>(table[SLOT_PAGE_OPEN]);
  out->pageReset = SlotAs<VivErePageFn>(table[SLOT_PAGE_RESET]);
  out->pageClose = SlotAs<VivErePageFn>(table[SLOT_PAGE_CLOSE]);
  out->pageRead = SlotAs<VivErePageReadFn>(table[SLOT_PAGE_READ]);
  out->pageWrite = SlotAs<VivErePageWriteFn>(table[SLOT_PAGE_WRITE]);
  return true;
}

// The driver's own table, which the counting one passes every call on to.
IOFns g_inner;
bool g_haveInner = false;

FileHandle VIV_API CountCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth,
                               uint32_t mode) {
  ++g_ioCounts.creates;
  return g_inner.Create(name, modArg, third, fourth, mode);
}
int32_t VIV_API CountDelete(const char* name, uint32_t modArg) { return g_inner.Delete(name, modArg); }
FileHandle VIV_API CountOpen(const char* name, uint32_t modArg, uint32_t third, const char* base,
                             uint32_t mode) {
  ++g_ioCounts.opens;
  return g_inner.Open(name, modArg, third, base, mode);
}
int32_t VIV_API CountClose(FileHandle handle) {
  ++g_ioCounts.closes;
  return g_inner.Close(handle);
}
int32_t VIV_API CountWrite(FileHandle handle, const void* bytes, uint32_t count) {
  ++g_ioCounts.writes;
  return g_inner.Write(handle, bytes, count);
}
int32_t VIV_API CountRead(FileHandle handle, void* buffer, uint32_t count) {
  ++g_ioCounts.reads;
  return g_inner.Read(handle, buffer, count);
}
int32_t VIV_API CountSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  ++g_ioCounts.seeks;
  return g_inner.Seek(handle, offset, origin);
}

struct Scratch {
  std::string root;
  ~Scratch() {
    std::error_code error;
    if (!root.empty()) std::filesystem::remove_all(root, error);
  }
};

}  // namespace

const BenchDriver* Driver() {
  static BenchDriver driver;
  static const bool bound = Bind(&driver);
  return bound ? &driver : nullptr;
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
  const BenchDriver* driver = Driver();
  if (driver == nullptr) return nullptr;
  CmpDoc* doc = nullptr;
  if (driver->create(&doc) != 0) return nullptr;
  const Tag name = TagListFind(driver->tags(doc), TAG_FILE_NAME);
  if (TagSetData(name, 0, TYPE_ASCII, 0, path.c_str()) != 0 ||
      (!g_haveInner && driver->getIO(doc, &g_inner) != 0)) {
    driver->release(doc);
    return nullptr;
  }
  g_haveInner = true;
  IOFns counting = g_inner;
  counting.Create = CountCreate;
  counting.Delete = CountDelete;
  counting.Open = CountOpen;
  counting.Close = CountClose;
  counting.Write = CountWrite;
  counting.Read = CountRead;
  counting.Seek = CountSeek;
  driver->setIO(doc, &counting);
  return doc;
}
