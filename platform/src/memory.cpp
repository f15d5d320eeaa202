// Local and global memory blocks: fixed blocks of the C heap, zero-filled on request.
#include <stdlib.h>

#include <atomic>

#include "plat_internal.h"

namespace {

// Movable blocks need a lock/unlock pair this subset does not have.
constexpr UINT kMoveable = 0x2u;

std::atomic<int32_t> g_liveBlocks{0};

void* AllocateBlock(UINT flags, SIZE_T bytes) {
  if (PlatFaultAllocation()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((flags & kMoveable) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-byte request still yields a block of its own, as on Win32.
  size_t size = bytes != 0 ? bytes : 1;
  void* block = (flags & LMEM_ZEROINIT) != 0 ? calloc(1, size) : malloc(size);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* FreeBlock(void* block) {
  if (block != nullptr) {
    free(block);
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  }
  return nullptr;
}

}  // namespace

int32_t PlatMemoryLiveBlocks(void) { return g_liveBlocks.load(std::memory_order_relaxed); }

PLAT_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return AllocateBlock(flags, bytes); }

PLAT_API HLOCAL LocalFree(HLOCAL block) { return FreeBlock(block); }

PLAT_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return AllocateBlock(flags, bytes); }

PLAT_API HGLOBAL GlobalFree(HGLOBAL block) { return FreeBlock(block); }
