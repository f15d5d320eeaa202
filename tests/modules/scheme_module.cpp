// A scheme I/O module for tests, built three ways: without RIOGetIOFuncs
// (SCHEME_NOENTRY), with a version-2 table (SCHEME_V2), or with a version-3 table
// that lacks Write (SCHEME_NOWRITE). Every call of RIOGetIOFuncs is counted in the
// environment variable VIV_SCHEME_CALLS, which outlives the module's unloading.
#include <stdio.h>
#include <stdlib.h>

#include "iofns.h"

#if defined(_WIN32)
#include <windows.h>
#endif

[[maybe_unused]] static void CountCall() {
  char text[16] = "0";
#if defined(_WIN32)
  GetEnvironmentVariableA("VIV_SCHEME_CALLS", text, sizeof text);
#else
  if (const char* now = getenv("VIV_SCHEME_CALLS")) snprintf(text, sizeof text, "%s", now);
#endif
  char next[16];
  snprintf(next, sizeof next, "%d", atoi(text) + 1);
#if defined(_WIN32)
  SetEnvironmentVariableA("VIV_SCHEME_CALLS", next);
#else
  setenv("VIV_SCHEME_CALLS", next, 1);
#endif
}

static FileHandle VIV_API ModOpen(const char*, uint32_t, uint32_t, const char*, uint32_t) { return 7; }
static FileHandle VIV_API ModCreate(const char*, uint32_t, uint32_t, uint32_t, uint32_t) { return 7; }
static int32_t VIV_API ModClose(FileHandle) { return 0; }
static int32_t VIV_API ModRead(FileHandle, void*, uint32_t) { return 0; }
static int32_t VIV_API ModSeek(FileHandle, int32_t offset, uint32_t) { return offset; }
static int32_t VIV_API ModDelete(const char*, uint32_t) { return 0; }

static const IOFns ModuleTable = {
#if SCHEME_V2
    2,
#else
    3,
#endif
    0, ModCreate, ModDelete, ModOpen, ModClose, nullptr, ModRead, ModSeek, {}};

#if !SCHEME_NOENTRY
VIV_EXTERN_C VIV_EXPORT const IOFns* VIV_API RIOGetIOFuncs(void) {
  CountCall();
  return &ModuleTable;
}
#else
VIV_EXTERN_C VIV_EXPORT const IOFns* VIV_API SchemeTestTable(void) { return &ModuleTable; }
#endif
