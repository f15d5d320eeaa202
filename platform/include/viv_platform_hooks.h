// Test-only observers and fault hooks of the native platform layer (VIVPLAT). They
// exist only in the library the tests load, built with VIV_FAULT_HOOKS; the library
// that is installed and packaged has none of them.
#pragma once

#include <stdint.h>

#include "viv_api.h"
#include "winapi_subset.h"

#ifdef __cplusplus
extern "C" {
#endif

// File and module operations a test can make fail, counted per operation.
enum PlatFileOp : uint32_t {
  PLAT_OP_CREATE,      // CreateFileA
  PLAT_OP_READ,        // ReadFile
  PLAT_OP_WRITE,       // WriteFile
  PLAT_OP_SEEK,        // SetFilePointer
  PLAT_OP_CLOSE,       // CloseHandle, failing before it closes anything
  PLAT_OP_DELETE,      // DeleteFileA
  PLAT_OP_CLOSE_LATE,  // CloseHandle, failing after the handle is gone (as close(2) may)
  PLAT_OP_LOAD,        // LoadLibraryA and LoadLibraryExA
  PLAT_OP_PROC         // GetProcAddress
};

#if VIV_FAULT_HOOKS
// Called by MessageBoxA with what it shows, after it has written it to standard error.
typedef void (*PlatMessageBoxHook)(const char* text, const char* caption, unsigned type);
// Installs the observer; NULL removes it.
VIV_EXPORT void PlatSetMessageBoxHook(PlatMessageBoxHook hook);
// Disarms every fault and zeroes the call counters.
VIV_EXPORT void PlatHookReset(void);
// The nth LocalAlloc or GlobalAlloc call from now fails (1 = the next); 0 disarms.
VIV_EXPORT void PlatFailAllocation(uint32_t nth);
// LocalAlloc and GlobalAlloc calls since the last reset.
VIV_EXPORT uint32_t PlatAllocationCalls(void);
// The flags of the last LocalAlloc or GlobalAlloc call.
VIV_EXPORT uint32_t PlatLastAllocationFlags(void);
// Local and global blocks allocated and not yet freed, over the process's life.
VIV_EXPORT int32_t PlatLiveBlocks(void);
// File handles open now.
VIV_EXPORT int32_t PlatOpenHandles(void);
// The nth call of op from now fails with that last error (1 = the next; 0 disarms).
// PLAT_OP_CLOSE closes nothing; PLAT_OP_CLOSE_LATE counts only the closes that
// released their handle, and fails one of them. For PLAT_OP_WRITE, error 0 makes the
// call succeed after writing only half of the bytes asked for.
VIV_EXPORT void PlatFailFileOp(uint32_t op, uint32_t nth, DWORD error);
// Calls of op since the last reset.
VIV_EXPORT uint32_t PlatFileOpCalls(uint32_t op);
#endif

#ifdef __cplusplus
}
#endif
