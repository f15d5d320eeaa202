// Fault injection into the system calls the driver module makes, the same for tests
// of both builds: natively through the platform layer's hooks, on Win32 by patching
// the driver module's imports.
#pragma once

#include <stdint.h>

enum FaultOp : uint32_t {
  FAULT_CREATE,      // CreateFileA
  FAULT_READ,        // ReadFile
  FAULT_WRITE,       // WriteFile (error 0: a short write of half the bytes)
  FAULT_SEEK,        // SetFilePointer
  FAULT_CLOSE,       // CloseHandle, failing before it closes anything
  FAULT_DELETE,      // DeleteFileA
  FAULT_CLOSE_LATE,  // CloseHandle, failing after the handle is gone; counts only such closes
  FAULT_LOAD,        // LoadLibraryA, LoadLibraryExA
  FAULT_PROC,        // GetProcAddress
  FAULT_OP_COUNT
};

// Disarms every fault and zeroes the counters.
void FaultReset();
// The nth LocalAlloc/GlobalAlloc call of the driver from now fails (1 = the next).
void FaultFailAllocation(uint32_t nth);
uint32_t FaultAllocationCalls();
// Local and global blocks allocated and not yet freed.
int32_t FaultLiveBlocks();
// The nth call of op from now fails with the system error number error.
void FaultFailFileOp(FaultOp op, uint32_t nth, uint32_t error);
// Calls of op the driver made since the last reset.
uint32_t FaultFileOpCalls(FaultOp op);
// The message boxes shown since the last reset.
struct ShownBox {
  char text[1024];
  char caption[256];
  unsigned type;
};
uint32_t FaultBoxesShown();
const ShownBox* FaultLastBox();
