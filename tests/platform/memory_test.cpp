// Local and global blocks: zero fill, frees, refused flags and the live-block count.
#include <string.h>

#include <gtest/gtest.h>

#include "viv_platform_hooks.h"
#include "winapi_subset.h"

namespace {

// Runs the same checks on the local and the global allocation functions through a table of
// function pointers, so both families must fill, free and refuse alike. The live-block test calls
// the two directly, because it needs a block of each alive at the same time.
struct Allocator {
  const char* name;
  void* (*alloc)(UINT, SIZE_T);
  void* (*release)(void*);
};

// Lambdas without captures convert to plain function pointers, and their void* results give both
// families one signature.
const Allocator kAllocators[] = {
    {"Local", [](UINT f, SIZE_T n) -> void* { return LocalAlloc(f, n); },
     [](void* b) -> void* { return LocalFree(b); }},
    {"Global", [](UINT f, SIZE_T n) -> void* { return GlobalAlloc(f, n); },
     [](void* b) -> void* { return GlobalFree(b); }},
};

TEST(MemoryTest, ZeroFillIsHonouredAndFreesReturnNull) {
  for (const Allocator& a : kAllocators) {
    SCOPED_TRACE(a.name);
    // Dirty a block and free it, so a reused chunk would show if fill were skipped.
    for (int round = 0; round < 4; ++round) {
      unsigned char* dirty = static_cast<unsigned char*>(a.alloc(LMEM_FIXED, 200));
      ASSERT_NE(dirty, nullptr);
      memset(dirty, 0xA5, 200);
      EXPECT_EQ(a.release(dirty), nullptr);
      unsigned char* clean = static_cast<unsigned char*>(a.alloc(LMEM_ZEROINIT, 200));
      ASSERT_NE(clean, nullptr);
      // ASSERT stops at the first byte that is not zero instead of reporting up to 200 failures.
      for (int i = 0; i < 200; ++i) ASSERT_EQ(clean[i], 0) << "byte " << i;
      EXPECT_EQ(a.release(clean), nullptr);
    }
    void* empty = a.alloc(LMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr) << "a zero-byte block is still a block";
    EXPECT_EQ(a.release(empty), nullptr);
    EXPECT_EQ(a.release(nullptr), nullptr);
  }
}

TEST(MemoryTest, MovableBlocksAreRefused) {
  for (const Allocator& a : kAllocators) {
    SCOPED_TRACE(a.name);
    SetLastError(0);
    // 0x2 is the movable flag in both the LMEM and the GMEM sets, so one value serves both rows.
    EXPECT_EQ(a.alloc(0x2u, 16), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

#if defined(VIV_FAULT_HOOKS)
TEST(MemoryTest, LiveBlocksCountAllocationsNotYetFreed) {
  int32_t before = PlatLiveBlocks();
  void* a = LocalAlloc(LPTR, 8);
  void* b = GlobalAlloc(GPTR, 8);
  EXPECT_EQ(PlatLiveBlocks(), before + 2);
  LocalFree(a);
  EXPECT_EQ(PlatLiveBlocks(), before + 1);
  GlobalFree(b);
  EXPECT_EQ(PlatLiveBlocks(), before);
}
#endif

}  // namespace
