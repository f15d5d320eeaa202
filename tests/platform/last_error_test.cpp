// The last error set through the errno mapping by failures only the native file
// system has.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "plat_test_util.h"
#include "winapi_subset.h"

namespace {

// Failures only the native file system has, each given the Win32 error of its errno:
// a name component longer than the file system allows, a full device, and the
// descriptor limit.
TEST(LastErrorTest, ErrnoValuesOfTheFileSystemMapToWin32Errors) {
  HANDLE file = CreateFileA(("/" + std::string(256, 'n')).c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE) << "ENAMETOOLONG";

  HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  DWORD done = 7;
  EXPECT_FALSE(WriteFile(full, "abc", 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL) << "ENOSPC";
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(CloseHandle(full));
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
