// Local files: share modes between the process's handles, the read-only attribute,
// dispositions, file pointers, handle validation and access checks.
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

TEST_F(FilesTest, ConflictingAccessOrShareGives32) {
  const struct {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, SR, W, SR | SW, false},       // the first does not share writing
      {R, SR | SW, W, SR | SW, true},
      {R, SR | SW, R | W, SR, true},    // the second shares reading, all the first does
      {R | W, SR, R, SR, false},        // the second does not share the first's writing
      {R | W, SR | SW, R, SR, false},
      {R | W, SR | SW, R | W, SR | SW, true},
      {R, 0, R, SR | SW, false},
      {W, SW, W, SW, true},
      {W, SW, R, SW, false},            // the first does not share reading
      {W, SR | SW, R, SR, false},       // the second does not share the first's writing
      {0, 0, R | W, 0, true},           // a handle without data access takes no part
      {R, SR | SW, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    HANDLE first = Open(c.firstAccess, c.firstShare);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
    SetLastError(0);
    HANDLE second = Open(c.secondAccess, c.secondShare);
    if (c.opens) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
      if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_TRUE(CloseHandle(first));
  }
  // Once the conflicting handle is closed the open succeeds.
  HANDLE last = Open(R | W, 0);
  EXPECT_NE(last, INVALID_HANDLE_VALUE);
  CloseHandle(last);
}

TEST_F(FilesTest, SharingRefusalComesBeforeTruncation) {
  HANDLE reader = Open(R, SR);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open(W, SR | SW, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(plat_test::ReadBytes(path_), "0123456789");
  CloseHandle(reader);
}

TEST_F(FilesTest, DeletingAnOpenFileGives32UnlessItSharesDeletion) {
  HANDLE file = Open(R, SR | SW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA(path_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(plat_test::ReadBytes(path_), "0123456789");
  CloseHandle(file);

  file = Open(R, SR | SW | FILE_SHARE_DELETE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileA(path_.c_str()));
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesA(path_.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FilesTest, ReadOnlyFilesRefuseWritingWith5EvenToRoot) {
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  const struct {
    const char* what;
    DWORD access;
    DWORD disposition;
  } refused[] = {
      {"open for writing", W, OPEN_EXISTING},
      {"open for reading and writing", R | W, OPEN_EXISTING},
      {"open-always for writing", W, OPEN_ALWAYS},
      {"replace", R, CREATE_ALWAYS},
      {"truncate", W, TRUNCATE_EXISTING},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(Open(c.access, SR | SW, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(DeleteFileA(path_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(plat_test::ReadBytes(path_), "0123456789");
  HANDLE reader = Open(R, SR);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  EXPECT_EQ(GetFileAttributesA(path_.c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
}

TEST_F(FilesTest, CreatingReadOnlyKeepsTheHandlesAccess) {
  const std::string path = dir_.File("new-ro.bin");
  HANDLE file = Open(R | W, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY, path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, "abc", 3, &done, nullptr));
  EXPECT_EQ(done, 3u);
  EXPECT_TRUE(CloseHandle(file));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);
  EXPECT_EQ(plat_test::ReadBytes(path), "abc");
  EXPECT_EQ(Open(W, 0, OPEN_EXISTING, 0, path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Replacing a writable file with the read-only attribute makes it read-only.
  file = Open(W, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesA(path_.c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
}

TEST_F(FilesTest, DispositionsAndTheErrorsTheyLeave) {
  SetLastError(77);
  EXPECT_EQ(Open(W, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  HANDLE file = Open(W, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "replacing reports that the file was there";
  CloseHandle(file);
  EXPECT_EQ(plat_test::ReadBytes(path_), "");

  const std::string fresh = dir_.File("fresh.bin");
  SetLastError(77);
  file = Open(W, 0, CREATE_ALWAYS, 0, fresh);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(file);

  SetLastError(77);
  file = Open(R, 0, OPEN_ALWAYS, 0, fresh);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(file);

  EXPECT_EQ(Open(R, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE) << "truncation needs write access";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FilesTest, ReadWriteAndEndOfFile) {
  HANDLE file = Open(R | W, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(file, buffer, 4, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "0123");
  EXPECT_TRUE(WriteFile(file, "ab", 2, &done, nullptr));
  EXPECT_EQ(done, 2u);
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "6789");
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u) << "a read at the end gives 0 bytes and succeeds";
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(plat_test::ReadBytes(path_), "0123ab6789");
}

TEST_F(FilesTest, SetFilePointerMovesWithin32BitsAndRefusesNegativePositions) {
  HANDLE file = Open(R, SR);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const struct {
    LONG distance;
    DWORD method;
    DWORD result;  // INVALID_SET_FILE_POINTER for a failure
    DWORD error;
    DWORD after;   // the position afterwards
  } cases[] = {
      {4, FILE_BEGIN, 4, 0, 4},
      {3, FILE_CURRENT, 7, 0, 7},
      {-2, FILE_END, 8, 0, 8},
      {-9, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 8},
      {-1, FILE_BEGIN, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 8},
      {-11, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 8},
      {0, FILE_END, 10, 0, 10},
      {100, FILE_BEGIN, 100, 0, 100},
      {0x7FFFFFFF, FILE_CURRENT, 0x80000063u, 0, 0x80000063u},
      {1, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 0x80000063u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << " by " << c.method);
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(file, c.distance, nullptr, c.method), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), c.after);
  }
  // Without a high part the new position must fit in 32 bits.
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(file, 0x7FFFFFFF, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 0x80000063u);
  CloseHandle(file);
}

TEST_F(FilesTest, SetFilePointerWithAHighPart) {
  HANDLE file = Open(R, SR);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);
  high = -1;  // -1 as a 64-bit distance
  EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_END), 9u);
  EXPECT_EQ(high, 0);
  // A position whose low part equals the failure value succeeds with error 0.
  high = 0;
  SetLastError(55);
  EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(high, 0);
  high = -1;
  EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  CloseHandle(file);
}

TEST_F(FilesTest, HandlesAreValidatedAndAccessIsChecked) {
  HANDLE reader = Open(R, SR | SW);
  HANDLE writer = Open(W, SR | SW);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(writer));

  // A closed handle stays invalid even when its slot is used again.
  HANDLE reused = Open(R, SR | SW);
  ASSERT_NE(reused, INVALID_HANDLE_VALUE);
  EXPECT_NE(reused, writer);
  int local = 0;
  const HANDLE bad[] = {nullptr, INVALID_HANDLE_VALUE, writer, &local,
                        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(4))};
  for (HANDLE handle : bad) {
    SCOPED_TRACE(handle);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(handle, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(handle, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(handle, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(CloseHandle(reused));
  EXPECT_TRUE(CloseHandle(reader));
}

TEST_F(FilesTest, HiddenAndSystemAttributesAreHeld) {
  if (setxattr(path_.c_str(), "user.vivere.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on " << dir_.path();
  }
  const std::string path = dir_.File("hidden.bin");
  HANDLE file = Open(W, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  const DWORD held = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & held, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Replacing a hidden or system file needs those attributes asked for again.
  EXPECT_EQ(Open(W, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  file = Open(W, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, path);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesA(dir_.path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(path_.c_str()) & held, 0u);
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
