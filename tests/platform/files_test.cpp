// Local files, what only the native layer has: handles that outlive their slot, and
// the sharing table under many threads. Win32's answers are the conformance suite's.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat_test_util.h"
#include "winapi_subset.h"

namespace {

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("data.bin");
    plat_test::WriteBytes(path_, "0123456789");
  }

  HANDLE Open(DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING, DWORD attributes = 0,
              const std::string& path = std::string()) {
    return CreateFileA((path.empty() ? path_ : path).c_str(), access, share, nullptr, disposition,
                       attributes, nullptr);
  }

  plat_test::TempDir dir_;
  std::string path_;
};

// Handles carry the generation of their slot: a closed handle stays invalid even when
// its slot is used again, and a small number is none.
TEST_F(FilesTest, AClosedHandleStaysInvalidWhenItsSlotIsReused) {
  HANDLE first = Open(R, SR | SW);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(first));
  HANDLE reused = Open(R, SR | SW);
  ASSERT_NE(reused, INVALID_HANDLE_VALUE);
  EXPECT_NE(reused, first);
  char buffer[4];
  DWORD done = 0;
  for (HANDLE handle : {first, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(4))}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(ReadFile(handle, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(ReadFile(reused, buffer, 4, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "0123");
  EXPECT_TRUE(CloseHandle(reused));
}

TEST_F(FilesTest, ExclusiveOpensFromManyThreadsNeverOverlap) {
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HANDLE file = Open(R | W, 0);
        if (file == INVALID_HANDLE_VALUE) {
          if (GetLastError() != ERROR_SHARING_VIOLATION) overlaps.fetch_add(1000);
          continue;
        }
        if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
        opened.fetch_add(1);
        holders.fetch_sub(1);
        CloseHandle(file);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(opened.load(), 0);
}

}  // namespace
