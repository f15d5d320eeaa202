// Fault hooks: the nth allocation fails, the nth file operation fails with the error
// asked for, a write can be made short, and the counters of calls, open handles and
// live blocks follow the calls.
#include <string>

#include <gtest/gtest.h>

#include "plat_test_util.h"
#include "viv_platform_hooks.h"
#include "winapi_subset.h"

#if VIV_FAULT_HOOKS

namespace {

// Checks the fault hooks by arming a fault, making ordinary Win32-style calls and comparing the
// result, the last error and the call counters. A fault is armed with the number of the call it
// should hit, so the calls made between arming and checking decide which one fails. Tests of file
// operations open their file through the fixture, and a shared helper runs a single operation of a
// chosen kind. Counts of open handles and live blocks are compared with a value read earlier in
// the same test, not with zero.
class HooksTest : public ::testing::Test {
 protected:
  // The hook state lives outside the fixture. Resetting on both sides keeps a fault that was armed
  // but not reached, as after an early ASSERT, from hitting a later test.
  void SetUp() override { PlatHookReset(); }
  void TearDown() override { PlatHookReset(); }

  // OPEN_ALWAYS creates a missing file, so a test need not write it first. Sharing both ways lets
  // RunOp open the same path again while this handle is held.
  HANDLE Open(const std::string& path, DWORD disposition = OPEN_ALWAYS) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  plat_test::TempDir dir_;
};

TEST_F(HooksTest, TheNthAllocationFailsOnceWithError8) {
  // Local and global allocations share one count: calls 1 and 2 succeed, call 3 fails although it
  // is only the second LocalAlloc, and call 4 succeeds.
  PlatFailAllocation(3);
  void* first = LocalAlloc(LPTR, 4);
  void* second = GlobalAlloc(GPTR, 4);
  SetLastError(0);
  void* third = LocalAlloc(LPTR, 4);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  void* fourth = GlobalAlloc(GPTR, 4);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr) << "the fault fires once";
  // The refused call counts too, so there are four calls but only three blocks to free.
  EXPECT_EQ(PlatAllocationCalls(), 4u);
  LocalFree(first);
  GlobalFree(second);
  GlobalFree(fourth);

  // Arming with 1 would fail the next allocation; arming with 0 takes that back.
  PlatFailAllocation(1);
  PlatFailAllocation(0);
  void* disarmed = LocalAlloc(LPTR, 4);
  EXPECT_NE(disarmed, nullptr);
  LocalFree(disarmed);
  PlatHookReset();
  EXPECT_EQ(PlatAllocationCalls(), 0u);
}

// Runs one call of op on the fixture's file; true when the call reported success.
bool RunOp(uint32_t op, HANDLE file, const std::string& path, const std::string& victim) {
  char buffer[4];
  DWORD done = 0;
  switch (op) {
    case PLAT_OP_CREATE: {
      HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
      // A refused open skips CloseHandle, so the last error the caller checks is still the one
      // from CreateFileA.
      return other != INVALID_HANDLE_VALUE && CloseHandle(other);
    }
    case PLAT_OP_READ:
      return ReadFile(file, buffer, sizeof buffer, &done, nullptr) != 0;
    case PLAT_OP_WRITE:
      return WriteFile(file, "abcd", 4, &done, nullptr) != 0;
    case PLAT_OP_SEEK:
      // Moving by 0 from the current position only reports it, so success is any answer other than
      // the invalid marker, 0 included.
      return SetFilePointer(file, 0, nullptr, FILE_CURRENT) != INVALID_SET_FILE_POINTER;
    case PLAT_OP_DELETE:
      // A successful delete leaves nothing for the next call, so the victim is made again when
      // missing. After a failed delete it is still there and is used again.
      if (access(victim.c_str(), F_OK) != 0) plat_test::WriteBytes(victim, "x");
      return DeleteFileA(victim.c_str()) != 0;
  }
  return false;
}

TEST_F(HooksTest, TheNthCallOfAFileOperationFailsOnceWithTheChosenError) {
  const std::string path = dir_.File("f.bin");
  const std::string victim = dir_.File("victim");
  // Each operation has a different error, so a fixed code in the hook could not pass all five
  // cases.
  const struct {
    uint32_t op;
    DWORD error;
  } cases[] = {
      {PLAT_OP_CREATE, ERROR_SHARING_VIOLATION}, {PLAT_OP_READ, ERROR_LOCK_VIOLATION},
      {PLAT_OP_WRITE, ERROR_DISK_FULL},          {PLAT_OP_SEEK, ERROR_NEGATIVE_SEEK},
      {PLAT_OP_DELETE, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    plat_test::WriteBytes(path, "0123456789");
    HANDLE file = Open(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Opening the file is itself a create call. Resetting after it makes the count start at
    // RunOp's first call, so call 2 is the one that fails and the total is 3.
    PlatHookReset();
    PlatFailFileOp(c.op, 2, c.error);
    EXPECT_TRUE(RunOp(c.op, file, path, victim));
    SetLastError(0);
    EXPECT_FALSE(RunOp(c.op, file, path, victim));
    EXPECT_EQ(GetLastError(), c.error);
    if (c.op == PLAT_OP_DELETE) {
      EXPECT_EQ(access(victim.c_str(), F_OK), 0) << "not deleted";
    }
    if (c.op == PLAT_OP_WRITE) {
      // The first write moved the position from 0 to 4. The failed one must leave it there, and
      // asking for it counts as a seek, not as a write.
      EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 4u) << "nothing written";
    }
    EXPECT_TRUE(RunOp(c.op, file, path, victim)) << "the fault fires once";
    EXPECT_EQ(PlatFileOpCalls(c.op), 3u);
    EXPECT_TRUE(CloseHandle(file));
  }
}

TEST_F(HooksTest, AFailingCloseClosesNothing) {
  HANDLE file = Open(dir_.File("c.bin"));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The baseline already includes this file, so it stays the same after the failed close and drops
  // by one after the real one.
  int32_t open = PlatOpenHandles();
  PlatFailFileOp(PLAT_OP_CLOSE, 1, ERROR_GEN_FAILURE);
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(PlatOpenHandles(), open);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, "still", 5, &done, nullptr)) << "the handle still works";
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(PlatOpenHandles(), open - 1);
  EXPECT_EQ(PlatFileOpCalls(PLAT_OP_CLOSE), 2u);
}

TEST_F(HooksTest, ALateCloseFaultReleasesTheHandleAndReportsFailure) {
  HANDLE file = Open(dir_.File("late.bin"));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const int32_t open = PlatOpenHandles();
  // Unlike PLAT_OP_CLOSE, this fault strikes after the release: CloseHandle returns false, yet the
  // handle is no longer open and must not be used or closed again.
  PlatFailFileOp(PLAT_OP_CLOSE_LATE, 1, ERROR_GEN_FAILURE);
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(PlatOpenHandles(), open - 1);
  EXPECT_FALSE(CloseHandle(file)) << "the handle is gone";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(PlatFileOpCalls(PLAT_OP_CLOSE_LATE), 1u) << "a close that released nothing is not counted";
}

TEST_F(HooksTest, ModuleLoadsAndLookupsFailOnce) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  PlatFailFileOp(PLAT_OP_PROC, 1, ERROR_GEN_FAILURE);
  // The injected error, not ERROR_PROC_NOT_FOUND, shows that the fault answered, whether or not
  // the program exports this name.
  EXPECT_EQ(GetProcAddress(self, "main"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  PlatFailFileOp(PLAT_OP_LOAD, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(LoadLibraryA("VIVPLAT"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HMODULE again = LoadLibraryA("VIVPLAT");
  EXPECT_NE(again, nullptr) << "the fault fires once";
  if (again != nullptr) FreeLibrary(again);
  EXPECT_EQ(PlatFileOpCalls(PLAT_OP_LOAD), 2u);
  EXPECT_EQ(PlatFileOpCalls(PLAT_OP_PROC), 1u);
}

TEST_F(HooksTest, AWriteFaultWithError0WritesHalfAndSucceeds) {
  const std::string path = dir_.File("short.bin");
  HANDLE file = Open(path, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Error 0 selects a short write instead of a failure: 10 bytes asked, 5 written, and the call
  // still returns true. Only the done count tells the caller.
  PlatFailFileOp(PLAT_OP_WRITE, 1, 0);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, "abcdefghij", 10, &done, nullptr));
  EXPECT_EQ(done, 5u);
  EXPECT_TRUE(WriteFile(file, "XY", 2, &done, nullptr));
  EXPECT_EQ(done, 2u);
  EXPECT_TRUE(CloseHandle(file));
  // The position advanced by the 5 bytes really written, so XY follows directly behind abcde.
  EXPECT_EQ(plat_test::ReadBytes(path), "abcdeXY");
}

TEST_F(HooksTest, OpenHandlesFollowOpensAndCloses) {
  int32_t before = PlatOpenHandles();
  HANDLE a = Open(dir_.File("a"));
  HANDLE b = Open(dir_.File("b"));
  EXPECT_EQ(PlatOpenHandles(), before + 2);
  CloseHandle(a);
  EXPECT_EQ(PlatOpenHandles(), before + 1);
  CloseHandle(a);
  EXPECT_EQ(PlatOpenHandles(), before + 1) << "a second close of a handle closes nothing";
  CloseHandle(b);
  EXPECT_EQ(PlatOpenHandles(), before);
}

TEST_F(HooksTest, LiveBlocksCountAllocationsNotYetFreed) {
  // Local and global blocks go into the same count, which rises by 2 here and falls by one with
  // each free.
  int32_t before = PlatLiveBlocks();
  void* a = LocalAlloc(LPTR, 8);
  void* b = GlobalAlloc(GPTR, 8);
  EXPECT_EQ(PlatLiveBlocks(), before + 2);
  LocalFree(a);
  EXPECT_EQ(PlatLiveBlocks(), before + 1);
  GlobalFree(b);
  EXPECT_EQ(PlatLiveBlocks(), before);
}

}  // namespace

#endif
