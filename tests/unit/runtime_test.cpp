// Module start-up counting and memory blocks.
#include <gtest/gtest.h>

#include "runtime/tevcrt.h"
#include "viv_api.h"
#include "runtime/tevmem.h"
#if !VIV_32BIT
#include "viv_platform_hooks.h"
#endif
#if defined(_WIN32)
#include "support/iat_patch.h"
#endif

namespace {

TEST(EntryPoint, CountsProcessAttachments) {
  ASSERT_EQ(ProcessAttachCount, 0) << "the driver's code linked into a program is never attached";
  const struct {
    DWORD reason;
    BOOL result;
    int32_t count;
  } steps[] = {
      {DLL_PROCESS_DETACH, FALSE, 0},  // no attach came before
      {DLL_PROCESS_ATTACH, TRUE, 1},   {DLL_THREAD_ATTACH, TRUE, 1}, {DLL_THREAD_DETACH, TRUE, 1},
      {DLL_PROCESS_ATTACH, TRUE, 2},   {DLL_PROCESS_DETACH, TRUE, 1}, {DLL_PROCESS_DETACH, TRUE, 0},
      {DLL_PROCESS_DETACH, FALSE, 0},  {7, TRUE, 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(VivEntry(nullptr, step.reason, nullptr), step.result) << "reason " << step.reason;
    EXPECT_EQ(ProcessAttachCount, step.count) << "reason " << step.reason;
  }
}

TEST(MemoryBlocks, ZeroFillFollowsBitZero) {
  const struct {
    uint32_t flags;
    bool zero;
  } cases[] = {{0, false}, {1, true}, {3, true}, {2, false}};
  for (const auto& row : cases) {
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(8192, row.flags));
    ASSERT_NE(block, nullptr);
    if (row.zero) {
      uint32_t nonzero = 0;
      for (uint32_t i = 0; i < 8192; ++i) nonzero += block[i] != 0;
      EXPECT_EQ(nonzero, 0u) << "flags " << row.flags;
    }
    memset(block, 0xAB, 8192);  // the whole block is ours
    EXPECT_EQ(MemFree(block), 0);
  }
}

#if defined(_WIN32)
UINT SeenFlags = 0xFFFFFFFFu;
SIZE_T SeenBytes = 0;
HGLOBAL(WINAPI* RealGlobalAlloc)(UINT, SIZE_T) = nullptr;
HGLOBAL WINAPI RecordingGlobalAlloc(UINT flags, SIZE_T bytes) {
  SeenFlags = flags;
  SeenBytes = bytes;
  return RealGlobalAlloc(flags, bytes);
}
#endif

// What MemAlloc asks of the global heap: a fixed block, zero-filled (0x40) exactly
// when bit 0 of its flags is set.
TEST(MemoryBlocks, TheFlagsPassedToTheGlobalHeap) {
#if defined(_WIN32)
  void* original = nullptr;
  ASSERT_TRUE(PatchImport(GetModuleHandleA(nullptr), "kernel32.dll", "GlobalAlloc",
                          reinterpret_cast<void*>(&RecordingGlobalAlloc), &original));
  RealGlobalAlloc = reinterpret_cast<HGLOBAL(WINAPI*)(UINT, SIZE_T)>(original);
#endif
  const struct {
    uint32_t flags;
    uint32_t passed;
  } cases[] = {{0, 0x0}, {1, 0x40}, {3, 0x40}, {2, 0x0}, {0xFFFFFFFEu, 0x0}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.flags);
    void* block = MemAlloc(100, row.flags);
    ASSERT_NE(block, nullptr);
#if defined(_WIN32)
    EXPECT_EQ(SeenFlags, row.passed);
    EXPECT_EQ(SeenBytes, 100u);
#elif VIV_FAULT_HOOKS
    EXPECT_EQ(PlatLastAllocationFlags(), row.passed);
#else
    GTEST_SKIP() << "the flags are seen only through the platform's test hooks";
#endif
    MemFree(block);
  }
#if defined(_WIN32)
  PatchImport(GetModuleHandleA(nullptr), "kernel32.dll", "GlobalAlloc", original, nullptr);
#endif
}

TEST(MemoryBlocks, RequestTheSystemCannotSatisfyGivesNull) {
#if VIV_32BIT
  EXPECT_EQ(MemAlloc(0xFFFFFFF0u, 0), nullptr) << "more than a 32-bit process can have";
#else
  // A 64-bit system grants 4 GiB; the platform's hook stands for a refusal.
  PlatFailAllocation(1);
  EXPECT_EQ(MemAlloc(64, 1), nullptr);
  PlatHookReset();
#endif
}

}  // namespace
