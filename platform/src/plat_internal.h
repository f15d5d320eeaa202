// Shared inside the platform layer: the errno mapping, the fault-hook checks that
// the operations call, and the counters the hooks report.
#pragma once

#include <stdint.h>

#include "viv_api.h"
#include "viv_platform_hooks.h"
#include "winapi_subset.h"

// Every function of the subset is defined with this mark so VIVPLAT.so exports it.
#define PLAT_API VIV_EXTERN_C VIV_EXPORT

// The Win32 error for an errno value. For ENOENT with a path, a missing or non-directory
// parent gives ERROR_PATH_NOT_FOUND instead of ERROR_FILE_NOT_FOUND.
DWORD PlatErrorFromErrno(int err, const char* path);
// Sets the calling thread's last error from an errno value, as above.
void PlatSetErrno(int err, const char* path);

// The open file behind a handle (fstat); false, with the last error set, for a handle
// that is not open.
struct stat;
bool PlatFileStat(HANDLE file, struct stat* info);

// Room for a path of MAX_PATH characters and its zero.
constexpr size_t PLAT_PATH_SIZE = MAX_PATH + 1;
// Copies a Win32 path name into out (of size bytes) with every '\\' turned into '/'.
// Gives 0, or the Win32 error for the name: 3 for none or an empty one, 206 past
// MAX_PATH characters.
DWORD PlatLocalPath(LPCSTR path, char* out, size_t size);

// Current counts behind PlatLiveBlocks and PlatOpenHandles.
int32_t PlatMemoryLiveBlocks(void);
int32_t PlatFilesOpenCount(void);

#if VIV_FAULT_HOOKS
// Counts one allocation call and keeps its flags; true when this call must fail.
bool PlatFaultAllocation(UINT flags);
// Counts one call of op; true when this call must fail, with the error to report
// (for PLAT_OP_WRITE, error 0 asks for a short write instead).
bool PlatFaultFileOp(uint32_t op, DWORD* error);
#else
inline bool PlatFaultAllocation(UINT) { return false; }
inline bool PlatFaultFileOp(uint32_t, DWORD*) { return false; }
#endif
