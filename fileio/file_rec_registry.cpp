// Handles of builds whose addresses do not fit 31 bits: a handle is its record's slot
// in a process-wide registry plus one, validated on every use. Documents on several
// threads share the registry. A lookup, once per read, write or seek, is one atomic
// load of its slot and takes no lock; a new record claims a free slot with a
// compare-and-swap, and a released one clears its slot the same way.
#include "viv_atomic.h"
#include "fileio/fileio.h"

// A plain zero-initialised table: nothing to construct at load.
enum : uint32_t { FILE_REGISTRY_SLOTS = 16384 };
static FileRec* FileRegistry[FILE_REGISTRY_SLOTS];
// Where the search for a free slot starts, so that a released handle is not handed
// out again at once. Only a hint: a stale value costs a longer search, nothing more.
static uint32_t FileRegistryNext;

bool FileHandleAssign(FileRec* record) {
  const uint32_t start = AtomicLoad(&FileRegistryNext);
  for (uint32_t i = 0; i < FILE_REGISTRY_SLOTS; ++i) {
    const uint32_t slot = (start + i) % FILE_REGISTRY_SLOTS;
    if (AtomicLoad(&FileRegistry[slot]) != nullptr) continue;
    record->slot = slot;
    if (AtomicClaim(&FileRegistry[slot], static_cast<FileRec*>(nullptr), record)) {
      AtomicStore(&FileRegistryNext, (slot + 1) % FILE_REGISTRY_SLOTS);
      return true;
    }
  }
  return false;
}

void FileHandleRetire(FileRec* record) {
  if (record->slot < FILE_REGISTRY_SLOTS)
    AtomicClaim(&FileRegistry[record->slot], record, static_cast<FileRec*>(nullptr));
}

FileHandle FileHandleOf(const FileRec* record) {
  return static_cast<FileHandle>(record->slot + 1);
}

FileRec* FileRecOf(FileHandle handle) {
  if (handle <= 0) return nullptr;
  const uint32_t slot = static_cast<uint32_t>(handle) - 1;
  return slot < FILE_REGISTRY_SLOTS ? AtomicLoad(&FileRegistry[slot]) : nullptr;
}

// A 32-bit tag value cannot hold an address of this build.
const char* FileWordAddress(uint32_t word) { return nullptr; }
