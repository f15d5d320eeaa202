// The in-memory I/O table: a store of named byte vectors and a list of open handles,
// behind one lock so that documents on several threads may share it.
#include "client/memory_io.h"

#include <string.h>

#include <map>
#include <mutex>

#include "viv_errors.h"

namespace {

// Implements the I/O operations over two shared globals: a map from name to bytes and a table of
// handles, each holding a name and a position. An operation takes the lock, resolves its handle to
// a name, then looks the bytes up by that name. Since handles keep no pointer into the map,
// erasing or replacing a file leaves none dangling, and several handles on one name see the same
// bytes.
struct OpenFile {
  std::string name;  // empty: the handle is free
  int64_t position;
};

std::mutex Lock;
std::map<std::string, std::vector<uint8_t>> Store;
std::vector<OpenFile> Handles;  // handle h is Handles[h - 1]

// Reuses the lowest free slot before growing the list: with 1, 2 and 3 given out and 2 closed, the
// next handle is 2. The caller must hold Lock.
FileHandle NewHandle(const std::string& name) {
  for (size_t i = 0; i < Handles.size(); ++i) {
    if (Handles[i].name.empty()) {
      Handles[i] = {name, 0};
      return static_cast<FileHandle>(i + 1);
    }
  }
  Handles.push_back({name, 0});
  return static_cast<FileHandle>(Handles.size());
}

// Call with Lock held and drop the pointer before releasing it, because NewHandle's push_back may
// move the elements.
OpenFile* Find(FileHandle handle) {
  if (handle < 1 || static_cast<size_t>(handle) > Handles.size()) return nullptr;
  OpenFile* file = &Handles[static_cast<size_t>(handle) - 1];
  return file->name.empty() ? nullptr : file;
}

FileHandle VIV_API MemCreate(const char* name, uint32_t, uint32_t, uint32_t, uint32_t mode) {
  if (name == nullptr) return ERR_INVALID_ARG;
  std::lock_guard<std::mutex> hold(Lock);
  // Tested before the next line, which would already have emptied the existing file.
  if ((mode & MEMORY_CREATE_NEW) != 0 && Store.find(name) != Store.end()) return ERR_CREATE;
  Store[name].clear();
  return NewHandle(name);
}

int32_t VIV_API MemDelete(const char* name, uint32_t) {
  if (name == nullptr) return ERR_INVALID_ARG;
  std::lock_guard<std::mutex> hold(Lock);
  return Store.erase(name) != 0 ? 0 : ERR_NOT_FOUND;
}

FileHandle VIV_API MemOpen(const char* name, uint32_t, uint32_t, const char*, uint32_t) {
  if (name == nullptr) return ERR_INVALID_ARG;
  std::lock_guard<std::mutex> hold(Lock);
  if (Store.find(name) == Store.end()) return ERR_OPEN;
  return NewHandle(name);
}

int32_t VIV_API MemClose(FileHandle handle) {
  std::lock_guard<std::mutex> hold(Lock);
  OpenFile* file = Find(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  // The slot is only marked free, not erased, so the other handles keep their index.
  file->name.clear();
  return 0;
}

int32_t VIV_API MemWrite(FileHandle handle, const void* bytes, uint32_t count) {
  std::lock_guard<std::mutex> hold(Lock);
  OpenFile* file = Find(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  if (count == 0) return 0;
  if (bytes == nullptr) return ERR_INVALID_ARG;
  // Summed in 64 bits and checked before anything changes; it also keeps the returned count within
  // int32_t.
  if (file->position + count > INT32_MAX) return ERR_DISK_FULL;
  std::vector<uint8_t>& data = Store[file->name];
  const size_t end = static_cast<size_t>(file->position) + count;
  // Only grows. With 4 bytes stored and the position at 10, writing 2 resizes to 12 and leaves
  // bytes 4 to 9 zero.
  if (data.size() < end) data.resize(end);
  memcpy(data.data() + file->position, bytes, count);
  file->position += count;
  return static_cast<int32_t>(count);
}

int32_t VIV_API MemRead(FileHandle handle, void* buffer, uint32_t count) {
  std::lock_guard<std::mutex> hold(Lock);
  OpenFile* file = Find(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  const std::vector<uint8_t>& data = Store[file->name];
  uint32_t n = 0;
  // At or past the end n stays 0, which is a successful read of nothing. With 10 bytes stored and
  // the position at 8, a request for 4096 gives 2.
  if (file->position < static_cast<int64_t>(data.size())) {
    const uint64_t left = data.size() - static_cast<size_t>(file->position);
    n = count < left ? count : static_cast<uint32_t>(left);
  }
  if (n != 0) {
    if (buffer == nullptr) return ERR_INVALID_ARG;
    memcpy(buffer, data.data() + file->position, n);
  }
  file->position += n;
  return static_cast<int32_t>(n);
}

int32_t VIV_API MemSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  std::lock_guard<std::mutex> hold(Lock);
  OpenFile* file = Find(handle);
  if (file == nullptr) return ERR_BAD_HANDLE;
  int64_t base = 0;
  if (origin == SEEK_FROM_CURRENT) base = file->position;
  else if (origin == SEEK_FROM_END) base = static_cast<int64_t>(Store[file->name].size());
  else if (origin != SEEK_FROM_START) return ERR_INVALID_ARG;
  // Computed in 64 bits so the sum can't overflow; a refused target leaves the position as it was.
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return ERR_SEEK;
  file->position = target;
  return static_cast<int32_t>(target);
}

}  // namespace

void MemoryIOPut(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(Lock);
  Store[name] = bytes;
}

bool MemoryIOGet(const std::string& name, std::vector<uint8_t>* bytes) {
  std::lock_guard<std::mutex> hold(Lock);
  const auto found = Store.find(name);
  if (found == Store.end()) return false;
  *bytes = found->second;
  return true;
}

void MemoryIOClear() {
  std::lock_guard<std::mutex> hold(Lock);
  Store.clear();
  // Earlier handles stop resolving, but numbering restarts at 1, so a stale handle may later name
  // a new file.
  Handles.clear();
}

IOFns MemoryIOTable() {
  IOFns fns = {};
  fns.version = IOFNS_VERSION;
  fns.Create = MemCreate;
  fns.Delete = MemDelete;
  fns.Open = MemOpen;
  fns.Close = MemClose;
  fns.Write = MemWrite;
  fns.Read = MemRead;
  fns.Seek = MemSeek;
  return fns;
}
