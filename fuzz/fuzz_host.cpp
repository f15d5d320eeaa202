// The fuzz targets' host side: the bound entry table and the in-memory I/O table.
#include "fuzz_host.h"

#include <string.h>

const FuzzEntries& FuzzDriver() {
  static const FuzzEntries entries = [] {
    VivProc table[CMP_ENTRY_COUNT] = {};
    uint32_t word = 0;
    FUZZ_CHECK(TevIFSetup(&word, table) == 0);
    FuzzEntries e;
    e.create = reinterpret_cast<VivEreNewFn>(table[SLOT_NEW]);
    e.release = reinterpret_cast<VivEreDocFn>(table[SLOT_FREE]);
    e.error = reinterpret_cast<VivEreDocFn>(table[SLOT_ERROR]);
    e.open = reinterpret_cast<VivEreDocFn>(table[SLOT_DOC_OPEN]);
    e.close = reinterpret_cast<VivEreDocFn>(table[SLOT_DOC_CLOSE]);
    e.tags = reinterpret_cast<VivEreTagsFn>(table[SLOT_PAGE_TAGS]);
    e.setIO = reinterpret_cast<VivEreSetIOFnsFn>(table[SLOT_SET_IOFNS]);
    e.pageOpen = reinterpret_cast<VivErePageOpenFn>(table[SLOT_PAGE_OPEN]);
    e.pageReset = reinterpret_cast<VivErePageFn>(table[SLOT_PAGE_RESET]);
    e.pageClose = reinterpret_cast<VivErePageFn>(table[SLOT_PAGE_CLOSE]);
    e.pageRead = reinterpret_cast<VivErePageReadFn>(table[SLOT_PAGE_READ]);
    e.pageWrite = reinterpret_cast<VivErePageWriteFn>(table[SLOT_PAGE_WRITE]);
    e.pageGetData = reinterpret_cast<VivErePageGetDataFn>(table[SLOT_PAGE_GET_DATA]);
    return e;
  }();
  return entries;
}

namespace {

FuzzStore* CurrentStore = nullptr;

// Counts the call; true when it is the planned failing one.
bool Fails(FuzzOp op) {
  FuzzStore& s = Store();
  ++s.calls[op];
  if (!s.faultArmed || s.faultOp != op) return false;
  if (--s.faultIn != 0) return false;
  s.faultArmed = false;
  s.faultFired = true;
  return true;
}

FuzzStore::Handle& Held(FileHandle handle) {
  FuzzStore& s = Store();
  FUZZ_CHECK(handle >= 1 && static_cast<size_t>(handle) <= s.handles.size());
  FuzzStore::Handle& h = s.handles[static_cast<size_t>(handle) - 1];
  FUZZ_CHECK(h.open);
  return h;
}

FileHandle NewHandle(const char* name) {
  FuzzStore& s = Store();
  FuzzStore::Handle h;
  h.name = name;
  h.open = true;
  s.handles.push_back(h);
  return static_cast<FileHandle>(s.handles.size());
}

FileHandle VIV_API HostCreate(const char* name, uint32_t, uint32_t, uint32_t, uint32_t) {
  FUZZ_CHECK(name != nullptr);
  if (Fails(FUZZ_CREATE)) return Store().faultCode;
  Store().files[name].clear();
  return NewHandle(name);
}

int32_t VIV_API HostDelete(const char* name, uint32_t) {
  if (Fails(FUZZ_DELETE)) return Store().faultCode;
  return Store().files.erase(name) != 0 ? 0 : ERR_NOT_FOUND;
}

FileHandle VIV_API HostOpen(const char* name, uint32_t, uint32_t, const char*, uint32_t) {
  FUZZ_CHECK(name != nullptr);
  if (Fails(FUZZ_OPEN)) return Store().faultCode;
  if (Store().files.count(name) == 0) return ERR_OPEN;
  return NewHandle(name);
}

// A Close retires the handle whatever it returns: the driver must not use it again.
int32_t VIV_API HostClose(FileHandle handle) {
  FuzzStore::Handle& h = Held(handle);
  h.open = false;
  if (Fails(FUZZ_CLOSE)) return Store().faultCode;
  return 0;
}

int32_t VIV_API HostWrite(FileHandle handle, const void* bytes, uint32_t count) {
  FuzzStore::Handle& h = Held(handle);
  if (Fails(FUZZ_WRITE)) return Store().faultCode;
  FUZZ_CHECK(bytes != nullptr || count == 0);
  std::vector<uint8_t>& file = Store().files[h.name];
  const size_t end = static_cast<size_t>(h.position) + count;
  if (file.size() < end) file.resize(end);
  if (count != 0) memcpy(file.data() + h.position, bytes, count);
  h.position = static_cast<int64_t>(end);
  return static_cast<int32_t>(count);
}

// As a local file: at most count bytes from the position, none past the end.
int32_t VIV_API HostRead(FileHandle handle, void* buffer, uint32_t count) {
  FuzzStore::Handle& h = Held(handle);
  FuzzStore& s = Store();
  if (count > s.largestRead) s.largestRead = count;
  uint32_t limit = count;
  if (Fails(FUZZ_READ)) {
    if (s.faultCode != 0) return s.faultCode;
    limit = s.shortBytes < count ? s.shortBytes : count;
  }
  const std::vector<uint8_t>& file = s.files[h.name];
  uint32_t n = 0;
  if (h.position < static_cast<int64_t>(file.size())) {
    const uint64_t left = file.size() - static_cast<uint64_t>(h.position);
    n = limit < left ? limit : static_cast<uint32_t>(left);
  }
  if (n != 0) memcpy(buffer, file.data() + h.position, n);
  h.position += n;
  return static_cast<int32_t>(n);
}

// As a local file: any place from 0 to 2^31 - 1, past the end included.
int32_t VIV_API HostSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  FuzzStore::Handle& h = Held(handle);
  if (Fails(FUZZ_SEEK)) return Store().faultCode;
  int64_t base = 0;
  if (origin == SEEK_FROM_CURRENT) base = h.position;
  else if (origin == SEEK_FROM_END) base = static_cast<int64_t>(Store().files[h.name].size());
  else if (origin != SEEK_FROM_START) return ERR_INVALID_ARG;
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return ERR_SEEK;
  h.position = target;
  return static_cast<int32_t>(target);
}

}  // namespace

void FuzzStore::Plan(FuzzOp op, uint32_t nth, int32_t code, uint32_t shortCount) {
  faultArmed = nth != 0;
  faultOp = op;
  faultIn = nth;
  faultCode = code;
  shortBytes = shortCount;
  faultFired = false;
}

uint32_t FuzzStore::OpenHandles() const {
  uint32_t n = 0;
  for (const Handle& h : handles) n += h.open ? 1 : 0;
  return n;
}

FuzzStore& Store() {
  if (CurrentStore == nullptr) CurrentStore = new FuzzStore();
  return *CurrentStore;
}

void FuzzStoreReset() {
  delete CurrentStore;
  CurrentStore = new FuzzStore();
}

IOFns FuzzTable() {
  IOFns fns = {};
  fns.version = IOFNS_VERSION;
  fns.Create = HostCreate;
  fns.Delete = HostDelete;
  fns.Open = HostOpen;
  fns.Close = HostClose;
  fns.Write = HostWrite;
  fns.Read = HostRead;
  fns.Seek = HostSeek;
  return fns;
}

bool FuzzExpect(bool cond, const char* name, const char* what) {
  if (cond) return true;
  static const char* lenient = getenv("FUZZ_LENIENT");
  if (lenient != nullptr) {
    const size_t length = strlen(name);
    for (const char* at = strstr(lenient, name); at != nullptr; at = strstr(at + 1, name)) {
      const bool starts = at == lenient || at[-1] == ',';
      const bool ends = at[length] == 0 || at[length] == ',';
      if (!starts || !ends) continue;
      static std::map<std::string, bool> reported;
      if (!reported[name]) {
        reported[name] = true;
        fprintf(stderr, "known fault tolerated (%s): %s\n", name, what);
      }
      return false;
    }
  }
  fprintf(stderr, "check failed (%s): %s\n", name, what);
  abort();
}
