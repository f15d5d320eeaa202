// The named memory files and the three calls a host makes by name.
#include <stdlib.h>
#include <string.h>

#include "mem_internal.h"
#include "memio.h"
#include "viv_api.h"
#include "viv_errors.h"

namespace {

// The table holds pointers, so a MemFile keeps its address when the table grows or is reordered;
// open handles rely on that.
MemFile** Files = nullptr;
uint32_t FileCount = 0;
uint32_t FileCapacity = 0;

void FreeFile(MemFile* file) {
  free(file->bytes);
  free(file->name);
  free(file);
}

// Everything goes with the module, so that unloading it leaks nothing.
__attribute__((destructor)) void FreeAllFiles() {
  for (uint32_t i = 0; i < FileCount; ++i) FreeFile(Files[i]);
  free(Files);
  Files = nullptr;
  FileCount = FileCapacity = 0;
}

}  // namespace

Lock MemLock;

int32_t MemNameCheck(const char* name) {
  if (name == nullptr || name[0] == 0) return ERR_INVALID_ARG;
  // Reads at most 1024 bytes: a name of 1023 characters passes, one of 1024 is refused.
  if (strnlen(name, MEM_NAME_MAX + 1) > MEM_NAME_MAX) return ERR_INVALID_ARG;
  return 0;
}

MemFile* MemFileFind(const char* name) {
  for (uint32_t i = 0; i < FileCount; ++i)
    if (strcmp(Files[i]->name, name) == 0) return Files[i];
  return nullptr;
}

// Callers must test the returned pointer, not *code: after a new file is made, *code still holds
// ERR_NO_MEMORY.
MemFile* MemFileMake(const char* name, int32_t* code) {
  MemFile* file = MemFileFind(name);
  if (file != nullptr) return file;
  if (FileCount == MEM_MAX_FILES) {
    *code = ERR_SYSTEM;
    return nullptr;
  }
  *code = ERR_NO_MEMORY;
  if (FileCount == FileCapacity) {
    // Doubling from 16 lands exactly on 4096, the most files allowed.
    uint32_t grown = FileCapacity == 0 ? 16 : FileCapacity * 2;
    MemFile** files = static_cast<MemFile**>(realloc(Files, sizeof(MemFile*) * grown));
    if (files == nullptr) return nullptr;
    Files = files;
    FileCapacity = grown;
  }
  size_t length = strlen(name);
  // Zeroed memory gives the new file no bytes, no capacity and no open handles.
  file = static_cast<MemFile*>(calloc(1, sizeof(MemFile)));
  char* copy = static_cast<char*>(malloc(length + 1));
  if (file == nullptr || copy == nullptr) {
    free(file);
    free(copy);
    return nullptr;
  }
  memcpy(copy, name, length + 1);
  file->name = copy;
  Files[FileCount++] = file;
  return file;
}

// Makes room for size bytes without changing the file's size. 0 or a code.
static int32_t MemFileReserve(MemFile* file, uint64_t size) {
  if (size > MEM_FILE_MAX_BYTES) return ERR_DISK_FULL;
  if (size <= file->capacity) return 0;
  // Capacity doubles from at least 4096: a request for 10000 bytes on an empty file goes 4096,
  // 8192, 16384.
  uint64_t grown = file->capacity < 4096 ? 4096 : file->capacity;
  while (grown < size) grown *= 2;
  if (grown > MEM_FILE_MAX_BYTES) grown = MEM_FILE_MAX_BYTES;
  uint8_t* bytes = static_cast<uint8_t*>(realloc(file->bytes, static_cast<size_t>(grown)));
  // A failed realloc leaves the old block in place, so the file is still whole.
  if (bytes == nullptr) return ERR_NO_MEMORY;
  file->bytes = bytes;
  file->capacity = static_cast<uint32_t>(grown);
  return 0;
}

int32_t MemFileGrow(MemFile* file, uint64_t size) {
  int32_t code = MemFileReserve(file, size);
  if (code != 0) return code;
  if (size > file->size) {
    // Spare capacity may hold old bytes, since emptying a file only sets its size to 0. With size
    // 100, a write of 10 bytes at position 150 clears 100 to 159 first.
    memset(file->bytes + file->size, 0, static_cast<size_t>(size - file->size));
    file->size = static_cast<uint32_t>(size);
  }
  return 0;
}

int32_t MemFileDrop(const char* name) {
  for (uint32_t i = 0; i < FileCount; ++i) {
    if (strcmp(Files[i]->name, name) != 0) continue;
    // An open handle keeps a pointer to the MemFile, so freeing it now would leave that pointer
    // dangling.
    if (Files[i]->opens != 0) return ERR_DELETE;
    FreeFile(Files[i]);
    // The last file fills the gap, so the order of the table is not kept.
    Files[i] = Files[--FileCount];
    // With the count already 0 this frees just the table itself.
    if (FileCount == 0) FreeAllFiles();
    return 0;
  }
  return ERR_NOT_FOUND;
}

VIV_EXTERN_C VIV_EXPORT int32_t MemFilePut(const char* name, const void* bytes, uint32_t count) {
  LockHeld held(MemLock);
  int32_t code = MemNameCheck(name);
  if (code != 0) return code;
  if (bytes == nullptr && count != 0) return ERR_INVALID_ARG;
  if (count > MEM_FILE_MAX_BYTES) return ERR_DISK_FULL;
  // Must be asked before MemFileMake, after which a new file looks like an old one.
  bool existed = MemFileFind(name) != nullptr;
  MemFile* file = MemFileMake(name, &code);
  if (file == nullptr) return code;
  // Room first, so that a failure leaves an existing file as it was.
  code = MemFileReserve(file, count);
  if (code != 0) {
    // A file made just now has no handles, so the drop cannot be refused.
    if (!existed) MemFileDrop(name);
    return code;
  }
  if (count != 0) memcpy(file->bytes, bytes, count);
  // Shrinking keeps the capacity; a handle now past the end reads 0 bytes.
  file->size = count;
  return 0;
}

VIV_EXTERN_C VIV_EXPORT int32_t MemFileGet(const char* name, void* buffer, uint32_t capacity,
                                          uint32_t* size) {
  LockHeld held(MemLock);
  int32_t code = MemNameCheck(name);
  if (code != 0) return code;
  if (buffer == nullptr && capacity != 0) return ERR_INVALID_ARG;
  MemFile* file = MemFileFind(name);
  if (file == nullptr) return ERR_NOT_FOUND;
  // Stored even when the copy is cut short, so a null buffer with capacity 0 asks for the size;
  // the result is then ERR_SHORT_READ unless the file is empty.
  if (size != nullptr) *size = file->size;
  uint32_t n = file->size < capacity ? file->size : capacity;
  if (n != 0) memcpy(buffer, file->bytes, n);
  return n == file->size ? 0 : ERR_SHORT_READ;
}

VIV_EXTERN_C VIV_EXPORT int32_t MemFileRemove(const char* name) {
  LockHeld held(MemLock);
  int32_t code = MemNameCheck(name);
  if (code != 0) return code;
  return MemFileDrop(name);
}
