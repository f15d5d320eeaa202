// Fault injection and message box observation for both builds.
#include "support/faults.h"

#include <stdio.h>
#include <string.h>

#include "support/driver_host.h"

// Makes a chosen allocation or file operation of the driver fail, counts such calls, and keeps the
// last message box instead of showing it. Natively the requests go to the platform library's
// hooks; on Win32 the driver module's imports are replaced by fakes that count, fail when armed,
// and otherwise call the real function. FaultReset comes first in a test, since it installs the
// hooks or patches and clears what was armed; then a fault is armed, the driver runs, and the
// counts are read.
static ShownBox LastBox;
static uint32_t BoxesShown;

// Both builds end here. A null text or caption is kept as an empty string, and one longer than its
// buffer is cut.
static void KeepBox(const char* text, const char* caption, unsigned type) {
  ++BoxesShown;
  snprintf(LastBox.text, sizeof LastBox.text, "%s", text ? text : "");
  snprintf(LastBox.caption, sizeof LastBox.caption, "%s", caption ? caption : "");
  LastBox.type = type;
}

uint32_t FaultBoxesShown() { return BoxesShown; }
// The count decides whether there is a box: a reset zeroes it but leaves the old text in LastBox.
// The pointer is to that one record, which the next box overwrites.
const ShownBox* FaultLastBox() { return BoxesShown ? &LastBox : nullptr; }

#if !defined(_WIN32)
#include "viv_platform_hooks.h"

static void InstallBoxHook() {
  static bool installed = false;
  if (!installed) PlatSetMessageBoxHook(KeepBox);
  installed = true;
}

void FaultReset() {
  InstallBoxHook();
  PlatHookReset();
  BoxesShown = 0;
}
void FaultFailAllocation(uint32_t nth) { PlatFailAllocation(nth); }
uint32_t FaultAllocationCalls() { return PlatAllocationCalls(); }
int32_t FaultLiveBlocks() { return PlatLiveBlocks(); }

// The platform's operation for each FaultOp, in FaultOp order.
static const uint32_t PLATFORM_OPS[FAULT_OP_COUNT] = {
    PLAT_OP_CREATE, PLAT_OP_READ,       PLAT_OP_WRITE, PLAT_OP_SEEK, PLAT_OP_CLOSE,
    PLAT_OP_DELETE, PLAT_OP_CLOSE_LATE, PLAT_OP_LOAD,  PLAT_OP_PROC};

// op indexes PLATFORM_OPS directly, so it must be below FAULT_OP_COUNT, and the table must follow
// the enum's order.
void FaultFailFileOp(FaultOp op, uint32_t nth, uint32_t error) {
  PlatFailFileOp(PLATFORM_OPS[op], nth, error);
}
uint32_t FaultFileOpCalls(FaultOp op) { return PlatFileOpCalls(PLATFORM_OPS[op]); }

#else
#include "support/iat_patch.h"

// Counting replacements of the driver module's kernel32 and user32 imports.
static uint32_t AllocCalls;
// Allocations left until the one that fails; 0 means none is armed.
static uint32_t AllocFailAt;
// Goes up when an allocation succeeds and down when a non-null block is freed. It is signed
// because a block made before the patches may be freed after them.
static int32_t LiveBlocks;
static uint32_t OpFailAt[FAULT_OP_COUNT];
static uint32_t OpError[FAULT_OP_COUNT];
static uint32_t OpCalls[FAULT_OP_COUNT];

// Armed with 3, two calls pass while the countdown goes to 2 and 1; the third brings it to 0 and
// fails. It then stays at 0, so a fault strikes once. LocalAlloc and GlobalAlloc share this
// countdown.
static bool AllocFails() {
  ++AllocCalls;
  if (AllocFailAt != 0 && --AllocFailAt == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
  }
  return false;
}

// The same one-time countdown, kept apart for each operation. The failing call is counted too, and
// the armed error becomes the last error.
static bool OpFails(FaultOp op) {
  ++OpCalls[op];
  if (OpFailAt[op] != 0 && --OpFailAt[op] == 0) {
    SetLastError(OpError[op]);
    return true;
  }
  return false;
}

static HLOCAL WINAPI FakeLocalAlloc(UINT flags, SIZE_T bytes) {
  if (AllocFails()) return nullptr;
  HLOCAL block = LocalAlloc(flags, bytes);
  if (block) ++LiveBlocks;
  return block;
}
static HLOCAL WINAPI FakeLocalFree(HLOCAL block) {
  if (block) --LiveBlocks;
  return LocalFree(block);
}
static HGLOBAL WINAPI FakeGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (AllocFails()) return nullptr;
  HGLOBAL block = GlobalAlloc(flags, bytes);
  if (block) ++LiveBlocks;
  return block;
}
static HGLOBAL WINAPI FakeGlobalFree(HGLOBAL block) {
  if (block) --LiveBlocks;
  return GlobalFree(block);
}
static HANDLE WINAPI FakeCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD attributes, HANDLE tmpl) {
  if (OpFails(FAULT_CREATE)) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, access, share, sa, disposition, attributes, tmpl);
}
static BOOL WINAPI FakeReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED ov) {
  if (OpFails(FAULT_READ)) return FALSE;
  return ReadFile(file, buffer, count, done, ov);
}
static BOOL WINAPI FakeWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done, LPOVERLAPPED ov) {
  if (OpFails(FAULT_WRITE)) {
    // An armed error of 0 asks for a short write instead of a failure: of 100 bytes 50 are
    // written, and the call reports what the real WriteFile answers for those 50.
    if (OpError[FAULT_WRITE] != 0) return FALSE;
    return WriteFile(file, bytes, count / 2, done, ov);
  }
  return WriteFile(file, bytes, count, done, ov);
}
static DWORD WINAPI FakeSetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
  // This value can also be a valid low half of a position, so callers tell failure by the last
  // error; the fault needs a nonzero error to be seen as one.
  if (OpFails(FAULT_SEEK)) return INVALID_SET_FILE_POINTER;
  return SetFilePointer(file, distance, high, method);
}
static BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  // FAULT_CLOSE fails with the handle still open. FAULT_CLOSE_LATE reports failure after the
  // handle is really closed, and counts only closes that got that far.
  if (OpFails(FAULT_CLOSE)) return FALSE;
  if (!CloseHandle(handle)) return FALSE;
  return !OpFails(FAULT_CLOSE_LATE);
}
static HMODULE WINAPI FakeLoadLibraryA(LPCSTR name) {
  if (OpFails(FAULT_LOAD)) return nullptr;
  return LoadLibraryA(name);
}
static HMODULE WINAPI FakeLoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags) {
  // Shares FAULT_LOAD with LoadLibraryA, so the count and the countdown cover both ways of
  // loading.
  if (OpFails(FAULT_LOAD)) return nullptr;
  return LoadLibraryExA(name, reserved, flags);
}
static FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
  if (OpFails(FAULT_PROC)) return nullptr;
  return GetProcAddress(module, name);
}
static BOOL WINAPI FakeDeleteFileA(LPCSTR path) {
  if (OpFails(FAULT_DELETE)) return FALSE;
  return DeleteFileA(path);
}
static int WINAPI FakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // No window opens, so a run without a user does not wait; the driver is told OK was pressed.
  KeepBox(text, caption, type);
  return IDOK;
}

static void InstallPatches() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Only the driver module's imports are patched. The fakes' own calls to the same functions
  // therefore reach the system and do not come back here.
  HMODULE driver = Driver().module;
  struct {
    const char* dll;
    const char* name;
    void* fn;
  } patches[] = {
      {"KERNEL32.dll", "LocalAlloc", reinterpret_cast<void*>(FakeLocalAlloc)},
      {"KERNEL32.dll", "LocalFree", reinterpret_cast<void*>(FakeLocalFree)},
      {"KERNEL32.dll", "GlobalAlloc", reinterpret_cast<void*>(FakeGlobalAlloc)},
      {"KERNEL32.dll", "GlobalFree", reinterpret_cast<void*>(FakeGlobalFree)},
      {"KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(FakeCreateFileA)},
      {"KERNEL32.dll", "ReadFile", reinterpret_cast<void*>(FakeReadFile)},
      {"KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(FakeWriteFile)},
      {"KERNEL32.dll", "SetFilePointer", reinterpret_cast<void*>(FakeSetFilePointer)},
      {"KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(FakeCloseHandle)},
      {"KERNEL32.dll", "DeleteFileA", reinterpret_cast<void*>(FakeDeleteFileA)},
      {"KERNEL32.dll", "LoadLibraryA", reinterpret_cast<void*>(FakeLoadLibraryA)},
      {"KERNEL32.dll", "LoadLibraryExA", reinterpret_cast<void*>(FakeLoadLibraryExA)},
      {"KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(FakeGetProcAddress)},
      {"USER32.dll", "MessageBoxA", reinterpret_cast<void*>(FakeMessageBoxA)},
  };
  // A call the driver does not import (LoadLibraryExA on some builds) is left alone.
  for (const auto& patch : patches) PatchImport(driver, patch.dll, patch.name, patch.fn, nullptr);
}

// LiveBlocks is not cleared, as blocks the driver still holds can be freed after the reset; a leak
// check compares the values before and after.
void FaultReset() {
  InstallPatches();
  AllocCalls = 0;
  AllocFailAt = 0;
  for (uint32_t i = 0; i < FAULT_OP_COUNT; ++i) OpFailAt[i] = OpError[i] = OpCalls[i] = 0;
  BoxesShown = 0;
}
void FaultFailAllocation(uint32_t nth) { AllocFailAt = nth; }
uint32_t FaultAllocationCalls() { return AllocCalls; }
int32_t FaultLiveBlocks() { return LiveBlocks; }
void FaultFailFileOp(FaultOp op, uint32_t nth, uint32_t error) {
  // nth counts from this call, not from the reset: after 5 reads, arming FAULT_READ with 2 fails
  // the seventh. An nth of 0 disarms the operation.
  OpFailAt[op] = nth;
  OpError[op] = error;
}
uint32_t FaultFileOpCalls(FaultOp op) { return OpCalls[op]; }
#endif
