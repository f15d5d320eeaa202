// Handles of the 32-bit build: a handle is its record's address shifted right by one.
// Records lie at even addresses, so the shift keeps every valid handle positive and
// doubling it gives the address back; nothing is shared between documents.
#include "fileio/fileio.h"

static_assert(sizeof(void*) == 4, "the address scheme needs addresses that fit a handle");

bool FileHandleAssign(FileRec* record) { return true; }

void FileHandleRetire(FileRec* record) {}

FileHandle FileHandleOf(const FileRec* record) {
  return static_cast<FileHandle>(reinterpret_cast<uintptr_t>(record) >> 1);
}

FileRec* FileRecOf(FileHandle handle) {
  if (handle <= 0) return nullptr;
  return reinterpret_cast<FileRec*>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)) << 1);
}

const char* FileWordAddress(uint32_t word) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(word));
}
