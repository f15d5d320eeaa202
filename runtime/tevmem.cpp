// Unit tevmem: the module's memory blocks, fixed global-heap blocks used only as
// addresses.
#include "runtime/tevmem.h"

#include "viv_win.h"

void* MemAlloc(uint32_t size, uint32_t flags) {
  const UINT mode = (flags & MEM_ZERO_FILL) ? GMEM_ZEROINIT : GMEM_FIXED;
  return GlobalAlloc(mode, size);
}

int32_t MemFree(void* block) {
  GlobalFree(block);
  return 0;
}
