// Module start-up counting and memory blocks.
#include <gtest/gtest.h>

#include "runtime/tevcrt.h"
#include "viv_api.h"
#include "runtime/tevmem.h"
#if !VIV_32BIT
#include "viv_platform_hooks.h"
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
