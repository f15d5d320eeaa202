// Local files, what only the native layer has: handles that outlive their slot, the
// sharing table under many threads, and a close during a read. Win32's answers are the conformance suite's.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The descriptors of this process that are open on path.
int DescriptorsOn(const std::string& path) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (struct dirent* entry = readdir(fds)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) ++count;
  }
  closedir(fds);
  return count;
}

// Reads enter a handle without the table's lock. A close while a read is in the
// system ends the handle at once, but its descriptor stays open until that read has
// left, so its number cannot pass to another file meanwhile.
TEST_F(FilesTest, ACloseDuringAReadKeepsTheDescriptorUntilTheReadLeaves) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never waits for a reader
  ASSERT_GE(writer, 0);
  HANDLE file = Open(R, SR | SW, OPEN_EXISTING, 0, fifo);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_EQ(DescriptorsOn(fifo), 2);

  std::atomic<pid_t> readerId{0};
  BOOL readResult = FALSE;
  DWORD done = 0;
  char byte = 0;
  std::thread reader([&] {
    readerId.store(static_cast<pid_t>(syscall(SYS_gettid)));
    readResult = ReadFile(file, &byte, 1, &done, nullptr);
  });
  // Waits until the reader is inside read(2) (system call 0), the pipe being empty.
  for (;;) {
    const pid_t id = readerId.load();
    if (id == 0) continue;
    const std::string now = plat_test::ReadBytes("/proc/self/task/" + std::to_string(id) + "/syscall");
    if (now.compare(0, 2, "0 ") == 0) break;
  }
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(DescriptorsOn(fifo), 2) << "the read still uses the descriptor";
  // A count of its own: the reader thread still owns done.
  char buffer[1];
  DWORD doneAfterClose = 0;
  EXPECT_FALSE(ReadFile(file, buffer, 1, &doneAfterClose, nullptr)) << "the handle itself is gone";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_EQ(write(writer, "x", 1), 1);
  reader.join();
  EXPECT_TRUE(readResult);
  EXPECT_EQ(byte, 'x');
  EXPECT_EQ(DescriptorsOn(fifo), 1) << "the read that left closed it";
  close(writer);
}

}  // namespace
