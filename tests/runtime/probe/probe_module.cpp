// An I/O module for the driver's runtime tests, put where a test wants it under the
// name "tevramn". It tells what it saw through environment variables, which outlive
// it: VIV_PROBE_LOAD_MODE is the error mode while it was being loaded, VIV_PROBE_PATH
// the file it was loaded from, VIV_PROBE_CREATE_MODE the mode of the last Create. Its Create and
// Open return the number that ends the name ("mem://h65543" gives 65543), Seek
// returns the handle it was given, and the table has no Write.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iofns.h"
#include "viv_win.h"

static void Tell(const char* name, unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "%u", value);
#if defined(_WIN32)
  SetEnvironmentVariableA(name, text);
#else
  setenv(name, text, 1);
#endif
}

// The error mode now: SetErrorMode gives the previous value back.
static void TellLoadMode() {
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  Tell("VIV_PROBE_LOAD_MODE", mode);
}

static void TellPath(HMODULE self) {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
#if defined(_WIN32)
  SetEnvironmentVariableA("VIV_PROBE_PATH", path);
#else
  setenv("VIV_PROBE_PATH", path, 1);
#endif
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    TellLoadMode();
    TellPath(self);
  }
  return TRUE;
}
#else
__attribute__((constructor)) static void ProbeLoaded() {
  TellLoadMode();
  HMODULE self = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&ProbeLoaded), &self))
    TellPath(self);
}
#endif

static FileHandle NumberAtEnd(const char* name) {
  const char* end = name + strlen(name);
  while (end > name && end[-1] >= '0' && end[-1] <= '9') --end;
  return static_cast<FileHandle>(strtoul(end, nullptr, 10));
}

static FileHandle VIV_API ProbeCreate(const char* name, uint32_t, uint32_t, uint32_t, uint32_t mode) {
  Tell("VIV_PROBE_CREATE_MODE", mode);
  return NumberAtEnd(name);
}
static FileHandle VIV_API ProbeOpen(const char* name, uint32_t, uint32_t, const char*, uint32_t) {
  return NumberAtEnd(name);
}
static int32_t VIV_API ProbeClose(FileHandle) { return 0; }
static int32_t VIV_API ProbeRead(FileHandle, void*, uint32_t) { return 0; }
static int32_t VIV_API ProbeSeek(FileHandle handle, int32_t, uint32_t) { return handle; }
static int32_t VIV_API ProbeDelete(const char*, uint32_t) { return 0; }

static const IOFns ProbeTable = {3, 0, ProbeCreate, ProbeDelete, ProbeOpen, ProbeClose, nullptr, ProbeRead, ProbeSeek, {}};

VIV_EXTERN_C VIV_EXPORT const IOFns* VIV_API RIOGetIOFuncs(void) { return &ProbeTable; }
