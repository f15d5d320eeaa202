// Test-only fault hooks: make the nth allocation or the nth call of a file operation
// fail, and report the counts a test checks for leaks. Compiled only with
// VIV_FAULT_HOOKS.
#include "plat_internal.h"

#if VIV_FAULT_HOOKS

#include <atomic>

namespace {

constexpr uint32_t FILE_OPS = PLAT_OP_PROC + 1;

// A fault is armed as the absolute call number at which it fires; 0 is disarmed.
std::atomic<uint32_t> AllocCalls{0};
std::atomic<uint32_t> AllocFailAt{0};
std::atomic<uint32_t> AllocFlags{0};

std::atomic<uint32_t> OpCalls[FILE_OPS];
std::atomic<uint32_t> OpFailAt[FILE_OPS];
std::atomic<DWORD> OpError[FILE_OPS];

// Counts a call and tells whether it is the armed one; disarms it when it fires.
bool CountAndFire(std::atomic<uint32_t>& calls, std::atomic<uint32_t>& failAt) {
  uint32_t number = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t armed = number;
  return failAt.compare_exchange_strong(armed, 0u, std::memory_order_relaxed);
}

}  // namespace

bool PlatFaultAllocation(UINT flags) {
  AllocFlags.store(flags, std::memory_order_relaxed);
  return CountAndFire(AllocCalls, AllocFailAt);
}

bool PlatFaultFileOp(uint32_t op, DWORD* error) {
  if (op >= FILE_OPS) return false;
  if (!CountAndFire(OpCalls[op], OpFailAt[op])) return false;
  *error = OpError[op].load(std::memory_order_relaxed);
  return true;
}

PLAT_API void PlatHookReset(void) {
  AllocFailAt.store(0, std::memory_order_relaxed);
  AllocCalls.store(0, std::memory_order_relaxed);
  for (uint32_t op = 0; op < FILE_OPS; ++op) {
    OpFailAt[op].store(0, std::memory_order_relaxed);
    OpError[op].store(0, std::memory_order_relaxed);
    OpCalls[op].store(0, std::memory_order_relaxed);
  }
}

PLAT_API void PlatFailAllocation(uint32_t nth) {
  uint32_t calls = AllocCalls.load(std::memory_order_relaxed);
  AllocFailAt.store(nth != 0 ? calls + nth : 0, std::memory_order_relaxed);
}

PLAT_API uint32_t PlatAllocationCalls(void) { return AllocCalls.load(std::memory_order_relaxed); }

PLAT_API uint32_t PlatLastAllocationFlags(void) { return AllocFlags.load(std::memory_order_relaxed); }

PLAT_API int32_t PlatLiveBlocks(void) { return PlatMemoryLiveBlocks(); }

PLAT_API int32_t PlatOpenHandles(void) { return PlatFilesOpenCount(); }

PLAT_API void PlatFailFileOp(uint32_t op, uint32_t nth, DWORD error) {
  if (op >= FILE_OPS) return;
  OpError[op].store(error, std::memory_order_relaxed);
  uint32_t calls = OpCalls[op].load(std::memory_order_relaxed);
  OpFailAt[op].store(nth != 0 ? calls + nth : 0, std::memory_order_relaxed);
}

PLAT_API uint32_t PlatFileOpCalls(uint32_t op) {
  return op < FILE_OPS ? OpCalls[op].load(std::memory_order_relaxed) : 0;
}

#endif
