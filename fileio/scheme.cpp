// The scheme table: name prefixes served by loadable I/O modules.
#include <string.h>

#include "fileio/fileio.h"
#include "runtime/tevcrt.h"

SchemeEntry SchemeTable[] = {
    {"mem://", "tevramn", 0, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr},
};

SchemeEntry* SchemeFind(const char* name) {
  for (SchemeEntry* row = SchemeTable; row->prefix != nullptr; ++row) {
    const size_t length = strlen(row->prefix);
    if (strncmp(name, row->prefix, length) == 0) return row;
  }
  return nullptr;
}

// Turns every '\' in the run of slashes right behind the name's first ':' into '/',
// so that mem:\\buf and mem:/\buf both read mem://buf.
void SchemeNormalise(char* name) {
  char* p = strchr(name, ':');
  if (p == nullptr) return;
  for (++p; *p == '\\' || *p == '/'; ++p)
    if (*p == '\\') *p = '/';
}

// Loads a scheme's module from the directory of the driver itself, never through a
// search that includes the current directory. Null when the driver's own path is not
// known or the module's path does not fit.
static HMODULE SchemeLoadModule(const char* moduleName) {
  char path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(ModuleInstance, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  size_t dir = length;
  while (dir > 0 && path[dir - 1] != '\\' && path[dir - 1] != '/') --dir;
  const size_t nameLength = strlen(moduleName);
  if (dir + nameLength >= sizeof path) return nullptr;
  memcpy(path + dir, moduleName, nameLength + 1);
  return LoadLibraryA(path);
}

SchemeEntry* SchemeResolve(FileRec* record, char* name) {
  SchemeNormalise(name);
  SchemeEntry* row = SchemeFind(name);
  if (row == nullptr) {
    if (record != nullptr) record->scheme = nullptr;
    return nullptr;
  }
  if (row->module == nullptr && row->loadFailed == 0) {
    const UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    row->module = SchemeLoadModule(row->moduleName);
    if (row->module == nullptr) row->loadFailed = 1;
    SetErrorMode(previous);
  }
  if (row->module != nullptr) {
    FARPROC proc = GetProcAddress(row->module, "RIOGetIOFuncs");
    if (proc != nullptr) {
      row->ioFns = ProcAs<RIOGetIOFuncsFn>(proc)();
      if (row->ioFns == nullptr || row->ioFns->version < IOFNS_MIN_VERSION) {
        FreeLibrary(row->module);
        row->module = nullptr;
        row->ioFns = nullptr;
        row->loadFailed = 1;
      }
    }
  }
  if (record != nullptr) record->scheme = row;
  return row;
}
