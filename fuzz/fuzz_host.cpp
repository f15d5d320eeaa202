// The fuzz targets' host side: the entry table bound by the shared binding, and the
// checking layer over the shared in-memory and counting tables.
#include "fuzz_host.h"

const DriverEntries& FuzzDriver() {
  static const DriverEntries entries = [] {
    DriverEntries bound;
    FUZZ_CHECK(BindDriver(TevIFSetup, &bound) == 0);
    return bound;
  }();
  return entries;
}

namespace {

// The table under the checking layer (the counting one), and the handles the layer
// gave: handle h is Handles[h - 1], which names the inner table's handle while open.
// Closed ones stay retired, so a handle used after its close is always caught.
struct HeldHandle {
  FileHandle inner;
  bool open;
};
IOFns Inner;
CmpDoc* HostDoc = nullptr;  // the document the layer serves
std::vector<HeldHandle> Handles;
uint32_t LargestReadCount = 0;

FileHandle InnerOf(FileHandle handle) {
  FUZZ_CHECK(handle >= 1 && static_cast<size_t>(handle) <= Handles.size());
  const HeldHandle& held = Handles[static_cast<size_t>(handle) - 1];
  FUZZ_CHECK(held.open);
  return held.inner;
}

// A handle of the layer's own for an inner one that opened; a failure passes as it is.
FileHandle Hold(FileHandle inner) {
  if (inner < 0) return inner;
  FUZZ_CHECK(inner > 0);  // the in-memory table gives handles from 1
  Handles.push_back({inner, true});
  return static_cast<FileHandle>(Handles.size());
}

FileHandle VIV_API CheckCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth,
                               uint32_t mode) {
  FUZZ_CHECK(name != nullptr);
  // The driver gives a host's table mode 0. This host keeps a file that is there
  // unless its open mode asks for replacing it (OPEN_NO_EXISTING).
  uint32_t openMode = 0;
  TagGetValue(TagListFind(FuzzDriver().Tags(HostDoc), TAG_OPEN_MODE), &openMode);
  if ((openMode & OPEN_NO_EXISTING) == 0) mode |= MEMORY_CREATE_NEW;
  return Hold(Inner.Create(name, modArg, third, fourth, mode));
}

int32_t VIV_API CheckDelete(const char* name, uint32_t modArg) {
  FUZZ_CHECK(name != nullptr);
  return Inner.Delete(name, modArg);
}

FileHandle VIV_API CheckOpen(const char* name, uint32_t modArg, uint32_t third, const char* base,
                             uint32_t mode) {
  FUZZ_CHECK(name != nullptr);
  return Hold(Inner.Open(name, modArg, third, base, mode));
}

// A Close retires the handle whatever it returns: the driver must not use it again.
int32_t VIV_API CheckClose(FileHandle handle) {
  const FileHandle inner = InnerOf(handle);
  Handles[static_cast<size_t>(handle) - 1].open = false;
  return Inner.Close(inner);
}

int32_t VIV_API CheckWrite(FileHandle handle, const void* bytes, uint32_t count) {
  const FileHandle inner = InnerOf(handle);
  FUZZ_CHECK(bytes != nullptr || count == 0);
  return Inner.Write(inner, bytes, count);
}

int32_t VIV_API CheckRead(FileHandle handle, void* buffer, uint32_t count) {
  const FileHandle inner = InnerOf(handle);
  FUZZ_CHECK(buffer != nullptr || count == 0);
  if (count > LargestReadCount) LargestReadCount = count;
  return Inner.Read(inner, buffer, count);
}

int32_t VIV_API CheckSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  return Inner.Seek(InnerOf(handle), offset, origin);
}

}  // namespace

FuzzIO::FuzzIO(CmpDoc* doc) {
  const DriverEntries& e = FuzzDriver();
  MemoryIOClear();
  HostDoc = doc;
  Handles.clear();
  LargestReadCount = 0;
  const IOFns memory = MemoryIOTable();
  FUZZ_CHECK(e.SetIO(doc, &memory) == 0);
  counter_ = std::make_unique<IOCounter>(e, doc, false);
  FUZZ_CHECK(e.GetIO(doc, &Inner) == 0);
  IOFns checking = Inner;
  checking.Create = CheckCreate;
  checking.Delete = CheckDelete;
  checking.Open = CheckOpen;
  checking.Close = CheckClose;
  checking.Write = CheckWrite;
  checking.Read = CheckRead;
  checking.Seek = CheckSeek;
  FUZZ_CHECK(e.SetIO(doc, &checking) == 0);
}

FuzzIO::~FuzzIO() {
  counter_.reset();
  MemoryIOClear();
}

void FuzzIO::Plan(IOOp op, uint32_t nth, int32_t code, uint32_t shortCount) {
  counter_->ClearPlans();
  planned_ = nth != 0;
  plannedOp_ = op;
  plannedCode_ = code;
  if (!planned_) return;
  if (op == IO_READ && code == 0) counter_->ShortRead(nth, shortCount);
  else counter_->Fail(op, nth, code);
}

bool FuzzIO::Armed() const { return planned_ && counter_->Planned() != 0; }

bool FuzzIO::Fired() const { return planned_ && counter_->Planned() == 0; }

uint32_t FuzzIO::OpenHandles() const {
  uint32_t n = 0;
  for (const HeldHandle& held : Handles) n += held.open ? 1 : 0;
  return n;
}

uint32_t FuzzIO::LargestRead() const { return LargestReadCount; }

std::vector<uint8_t> FuzzFile(const std::string& name) {
  std::vector<uint8_t> bytes;
  MemoryIOGet(name, &bytes);
  return bytes;
}

bool FuzzFileExists(const std::string& name) {
  std::vector<uint8_t> bytes;
  return MemoryIOGet(name, &bytes);
}
