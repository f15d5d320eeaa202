// Local and global memory blocks as Win32 has them: the flags, zero fill, sizes a
// 32-bit process cannot have, frees, and the last error left.
#include <string.h>

#include "support/conf_support.h"

namespace {

using conf::STALE_ERROR;

struct Heap {
  const char* name;
  void* (*alloc)(UINT, SIZE_T);
  void* (*release)(void*);
};

const Heap HEAPS[] = {
    {"local", [](UINT f, SIZE_T n) -> void* { return LocalAlloc(f, n); },
     [](void* b) -> void* { return LocalFree(b); }},
    {"global", [](UINT f, SIZE_T n) -> void* { return GlobalAlloc(f, n); },
     [](void* b) -> void* { return GlobalFree(b); }},
};

TEST(Memory, FlagsSizesAndFrees) {
  const struct {
    const char* what;
    UINT flags;
    SIZE_T bytes;
    bool granted;
    bool zeroed;
    bool address;  // the result is the block's address (a movable block's is a handle)
  } cases[] = {
      {"fixed", 0x0, 8192, true, false, true},
      {"fixed, zero-filled", 0x40, 8192, true, true, true},
      {"zero bytes", 0x0, 0, true, false, true},
      {"movable", 0x2, 64, true, false, false},
      {"movable, zero-filled", 0x42, 64, true, false, false},
      {"more than a 32-bit process has", 0x0, 0xFFFFFFF0u, false, false, false},
      {"2 GiB", 0x40, 0x80000000u, false, false, false},
  };
  for (const Heap& heap : HEAPS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << heap.name << ", " << c.what);
      // A dirtied block freed first, so that a reused one shows when fill is skipped.
      void* dirty = heap.alloc(0, 8192);
      ASSERT_NE(dirty, nullptr);
      memset(dirty, 0xA5, 8192);
      heap.release(dirty);
      SetLastError(STALE_ERROR);
      unsigned char* block = static_cast<unsigned char*>(heap.alloc(c.flags, c.bytes));
      EXPECT_EQ(block != nullptr, c.granted);
      EXPECT_EQ(GetLastError(), c.granted ? STALE_ERROR : ERROR_NOT_ENOUGH_MEMORY);
      if (block == nullptr) continue;
      if (c.zeroed) {
        size_t nonzero = 0;
        for (SIZE_T i = 0; i < c.bytes; ++i) nonzero += block[i] != 0;
        EXPECT_EQ(nonzero, 0u);
      }
      if (c.address && c.bytes != 0) memset(block, 0x5A, c.bytes);  // the whole block is the caller's
      SetLastError(STALE_ERROR);
      EXPECT_EQ(heap.release(block), nullptr);
      EXPECT_EQ(GetLastError(), STALE_ERROR);
    }
    EXPECT_EQ(heap.release(nullptr), nullptr);
  }
}

}  // namespace
