// The module's I/O table: open handles with a position each over the named memory
// files, and RIOGetIOFuncs, the entry point the driver's scheme loader looks up.
#include <string.h>

#include "iofns.h"
#include "mem_internal.h"
#include "memio.h"
#include "viv_errors.h"

namespace {

struct OpenRec {
  MemFile* file;  // null while the handle is free
  uint32_t position;
};

OpenRec OpenRecs[MEM_MAX_HANDLES];  // handle h is OpenRecs[h - 1]
uint32_t NextHandle = 0;            // index where the search for a free handle starts

// A free handle's index, or MEM_MAX_HANDLES when all are in use.
uint32_t FreeHandleIndex() {
  for (uint32_t n = 0; n < MEM_MAX_HANDLES; ++n) {
    uint32_t index = (NextHandle + n) % MEM_MAX_HANDLES;
    if (OpenRecs[index].file == nullptr) return index;
  }
  return MEM_MAX_HANDLES;
}

FileHandle Attach(uint32_t index, MemFile* file) {
  OpenRecs[index].file = file;
  OpenRecs[index].position = 0;
  ++file->opens;
  NextHandle = (index + 1) % MEM_MAX_HANDLES;
  return static_cast<FileHandle>(index + 1);
}

OpenRec* Lookup(FileHandle handle) {
  if (handle < 1 || handle > static_cast<FileHandle>(MEM_MAX_HANDLES)) return nullptr;
  OpenRec* rec = &OpenRecs[handle - 1];
  return rec->file != nullptr ? rec : nullptr;
}

// Makes the named file, or empties it when it exists; with the create-new bit of the
// mode (MEM_CREATE_NEW) an existing file is refused and left as it is.
FileHandle VIV_API MemCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth,
                             uint32_t mode) {
  LockHeld held(MemLock);
  int32_t code = MemNameCheck(name);
  if (code != 0) return code;
  if ((mode & MEM_CREATE_NEW) != 0 && MemFileFind(name) != nullptr) return ERR_CREATE;
  uint32_t index = FreeHandleIndex();
  if (index == MEM_MAX_HANDLES) return ERR_SYSTEM;
  MemFile* file = MemFileMake(name, &code);
  if (file == nullptr) return code;
  file->size = 0;
  return Attach(index, file);
}

int32_t VIV_API MemDelete(const char* name, uint32_t modArg) {
  LockHeld held(MemLock);
  int32_t code = MemNameCheck(name);
  if (code != 0) return code;
  return MemFileDrop(name);
}

FileHandle VIV_API MemOpen(const char* name, uint32_t modArg, uint32_t third, const char* baseUrl,
                           uint32_t mode) {
  LockHeld held(MemLock);
  int32_t code = MemNameCheck(name);
  if (code != 0) return code;
  MemFile* file = MemFileFind(name);
  if (file == nullptr) return ERR_OPEN;
  uint32_t index = FreeHandleIndex();
  if (index == MEM_MAX_HANDLES) return ERR_SYSTEM;
  return Attach(index, file);
}

// Handle 0 designates nothing: closing it succeeds and does nothing.
int32_t VIV_API MemClose(FileHandle handle) {
  LockHeld held(MemLock);
  if (handle == 0) return 0;
  OpenRec* rec = Lookup(handle);
  if (rec == nullptr) return ERR_BAD_HANDLE;
  --rec->file->opens;
  rec->file = nullptr;
  return 0;
}

int32_t VIV_API MemWrite(FileHandle handle, const void* bytes, uint32_t count) {
  LockHeld held(MemLock);
  OpenRec* rec = Lookup(handle);
  if (rec == nullptr) return ERR_BAD_HANDLE;
  if (count == 0) return 0;
  if (bytes == nullptr) return ERR_INVALID_ARG;
  uint64_t end = static_cast<uint64_t>(rec->position) + count;
  int32_t code = MemFileGrow(rec->file, end);
  if (code != 0) return code;
  memcpy(rec->file->bytes + rec->position, bytes, count);
  rec->position = static_cast<uint32_t>(end);
  return static_cast<int32_t>(count);
}

int32_t VIV_API MemRead(FileHandle handle, void* buffer, uint32_t count) {
  LockHeld held(MemLock);
  OpenRec* rec = Lookup(handle);
  if (rec == nullptr) return ERR_BAD_HANDLE;
  if (count == 0) return 0;
  if (buffer == nullptr) return ERR_INVALID_ARG;
  MemFile* file = rec->file;
  if (rec->position >= file->size) return 0;
  uint32_t n = file->size - rec->position < count ? file->size - rec->position : count;
  memcpy(buffer, file->bytes + rec->position, n);
  rec->position += n;
  return static_cast<int32_t>(n);
}

int32_t VIV_API MemSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  LockHeld held(MemLock);
  OpenRec* rec = Lookup(handle);
  if (rec == nullptr) return ERR_BAD_HANDLE;
  int64_t base;
  switch (origin) {
    case SEEK_FROM_START: base = 0; break;
    case SEEK_FROM_CURRENT: base = rec->position; break;
    case SEEK_FROM_END: base = rec->file->size; break;
    default: return ERR_INVALID_ARG;
  }
  int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return ERR_SEEK;
  rec->position = static_cast<uint32_t>(target);
  return static_cast<int32_t>(target);
}

const IOFns MemTable = {
    IOFNS_VERSION,  // version
    0,              // reserved
    MemCreate,      // Create
    MemDelete,      // Delete
    MemOpen,        // Open
    MemClose,       // Close
    MemWrite,       // Write
    MemRead,        // Read
    MemSeek,        // Seek
    {},             // spare slots, never called
};

}  // namespace

VIV_EXTERN_C VIV_EXPORT const IOFns* VIV_API RIOGetIOFuncs(void) { return &MemTable; }
