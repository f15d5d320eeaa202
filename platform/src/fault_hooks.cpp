// Test-only fault hooks: make the nth allocation or the nth call of a file operation
// fail, and report the counts a test checks for leaks. Compiled only with
// VIV_FAULT_HOOKS.
#include "plat_internal.h"

#if defined(VIV_FAULT_HOOKS)

#include <atomic>

namespace {

constexpr uint32_t kFileOps = PLAT_OP_PROC + 1;

// A fault is armed as the absolute call number at which it fires; 0 is disarmed.
std::atomic<uint32_t> g_allocCalls{0};
std::atomic<uint32_t> g_allocFailAt{0};

std::atomic<uint32_t> g_opCalls[kFileOps];
std::atomic<uint32_t> g_opFailAt[kFileOps];
std::atomic<DWORD> g_opError[kFileOps];

// Counts a call and tells whether it is the armed one; disarms it when it fires.
bool CountAndFire(std::atomic<uint32_t>& calls, std::atomic<uint32_t>& failAt) {
  uint32_t number = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  uint32_t armed = number;
  return failAt.compare_exchange_strong(armed, 0u, std::memory_order_relaxed);
}

}  // namespace

bool PlatFaultAllocation(void) { return CountAndFire(g_allocCalls, g_allocFailAt); }

bool PlatFaultFileOp(uint32_t op, DWORD* error) {
  if (op >= kFileOps) return false;
  if (!CountAndFire(g_opCalls[op], g_opFailAt[op])) return false;
  *error = g_opError[op].load(std::memory_order_relaxed);
  return true;
}

PLAT_API void PlatHookReset(void) {
  g_allocFailAt.store(0, std::memory_order_relaxed);
  g_allocCalls.store(0, std::memory_order_relaxed);
  for (uint32_t op = 0; op < kFileOps; ++op) {
    g_opFailAt[op].store(0, std::memory_order_relaxed);
    g_opError[op].store(0, std::memory_order_relaxed);
    g_opCalls[op].store(0, std::memory_order_relaxed);
  }
}

PLAT_API void PlatFailAllocation(uint32_t nth) {
  uint32_t calls = g_allocCalls.load(std::memory_order_relaxed);
  g_allocFailAt.store(nth != 0 ? calls + nth : 0, std::memory_order_relaxed);
}

PLAT_API uint32_t PlatAllocationCalls(void) { return g_allocCalls.load(std::memory_order_relaxed); }

PLAT_API int32_t PlatLiveBlocks(void) { return PlatMemoryLiveBlocks(); }

PLAT_API int32_t PlatOpenHandles(void) { return PlatFilesOpenCount(); }

PLAT_API void PlatFailFileOp(uint32_t op, uint32_t nth, DWORD error) {
  if (op >= kFileOps) return;
  g_opError[op].store(error, std::memory_order_relaxed);
  uint32_t calls = g_opCalls[op].load(std::memory_order_relaxed);
  g_opFailAt[op].store(nth != 0 ? calls + nth : 0, std::memory_order_relaxed);
}

PLAT_API uint32_t PlatFileOpCalls(uint32_t op) {
  return op < kFileOps ? g_opCalls[op].load(std::memory_order_relaxed) : 0;
}

#endif
