// The last error: kept per thread, left alone by successful calls, and set through
// the errno mapping by real failing calls.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plat_test_util.h"
#include "winapi_subset.h"

namespace {

TEST(LastErrorTest, EachThreadHasItsOwn) {
  SetLastError(1234);
  DWORD seenByOther = 77;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(5678);
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(LastErrorTest, SuccessfulCallsLeaveItAlone) {
  plat_test::TempDir dir;
  plat_test::WriteBytes(dir.File("f"), "abc");
  SetLastError(4321);
  HANDLE file = CreateFileA(dir.File("f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[8];
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(SetFilePointer(file, 1, nullptr, FILE_BEGIN), 1u);
  EXPECT_TRUE(CloseHandle(file));
  void* block = LocalAlloc(LPTR, 4);
  LocalFree(block);
  EXPECT_NE(GetModuleHandleA("VIVPLAT"), nullptr);
  EXPECT_EQ(GetLastError(), 4321u);
}

// Failing calls of the file functions, each giving the Win32 error of its errno.
TEST(LastErrorTest, FailingCallsMapErrnoToWin32Errors) {
  plat_test::TempDir dir;
  plat_test::WriteBytes(dir.File("file"), "x");
  const std::string file = dir.File("file");
  auto openWith = [](const std::string& path, DWORD access, DWORD disposition) {
    HANDLE h = CreateFileA(path.c_str(), access, 0, nullptr, disposition, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return h != INVALID_HANDLE_VALUE;
  };
  const struct {
    const char* what;
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"ENOENT, folder present", dir.File("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"ENOENT, folder missing", dir.File("nodir/missing"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"ENOENT, create in a missing folder", dir.File("nodir/new"), GENERIC_WRITE, CREATE_NEW,
       ERROR_PATH_NOT_FOUND},
      {"ENOTDIR: a file used as a folder", file + "/x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"EISDIR: a folder opened for writing", dir.path(), GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"a folder opened for reading", dir.path(), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"EEXIST", file, GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {"ENAMETOOLONG", "/" + std::string(256, 'n'), GENERIC_READ, OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
      {"longer than MAX_PATH", dir.File(std::string(MAX_PATH, 'm')), GENERIC_READ, OPEN_EXISTING,
       ERROR_FILENAME_EXCED_RANGE},
      {"empty name", "", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"unknown disposition", file, GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(openWith(c.path, c.access, c.disposition));
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(dir.File("nodir/missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(dir.File("missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(dir.File("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(LastErrorTest, NoSpaceAndBadBuffersMapToo) {
  HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  DWORD done = 7;
  EXPECT_FALSE(WriteFile(full, "abc", 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(CloseHandle(full));

  plat_test::TempDir dir;
  plat_test::WriteBytes(dir.File("f"), "abc");
  HANDLE file = CreateFileA(dir.File("f").c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(file, nullptr, 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_TRUE(CloseHandle(file));
}

TEST(LastErrorTest, TooManyOpenFilesGives4) {
  plat_test::TempDir dir;
  plat_test::WriteBytes(dir.File("f"), "abc");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe);  // the lowest free descriptor is now beyond the limit
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  HANDLE file = CreateFileA(dir.File("f").c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD error = GetLastError();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace
