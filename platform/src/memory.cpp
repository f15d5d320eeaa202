// Local and global memory blocks: fixed blocks of the C heap, zero-filled on request.
#include <stdlib.h>

#include <atomic>

#include "plat_internal.h"

namespace {

// The most a 32-bit process can be given in one block: its whole user address space
// is 2 GiB.
constexpr SIZE_T MAX_BLOCK = 0x7FFFFFFF;

std::atomic<int32_t> LiveBlocks{0};

// A movable block (flag 0x2) is a fixed one here: without GlobalLock in this subset
// no caller can tell its handle from its address.
void* AllocateBlock(UINT flags, SIZE_T bytes) {
  if (PlatFaultAllocation(flags) || bytes > MAX_BLOCK) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A zero-byte request still yields a block of its own, as on Win32.
  const size_t size = bytes != 0 ? bytes : 1;
  void* block = (flags & LMEM_ZEROINIT) != 0 ? calloc(1, size) : malloc(size);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* FreeBlock(void* block) {
  if (block != nullptr) {
    free(block);
    LiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  }
  return nullptr;
}

}  // namespace

int32_t PlatMemoryLiveBlocks(void) { return LiveBlocks.load(std::memory_order_relaxed); }

PLAT_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return AllocateBlock(flags, bytes); }

PLAT_API HLOCAL LocalFree(HLOCAL block) { return FreeBlock(block); }

PLAT_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return AllocateBlock(flags, bytes); }

PLAT_API HGLOBAL GlobalFree(HGLOBAL block) { return FreeBlock(block); }
