// The scheme table: name prefixes served by loadable I/O modules.
#include <string.h>

#include "fileio/fileio.h"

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

// Loads a scheme's module where a host keeps it: beside the driver, beside the
// program, or in the system folder, in that order, each by its full path. The current
// folder and PATH are never searched: a module planted there is not loaded.
static HMODULE SchemeLoadModule(const char* moduleName) {
  static const ModuleFolder FOLDERS[] = {MODULE_FOLDER_DRIVER, MODULE_FOLDER_PROGRAM,
                                         MODULE_FOLDER_SYSTEM};
  for (ModuleFolder folder : FOLDERS) {
    char path[MAX_PATH + 1];
    if (!FileModulePath(folder, moduleName, path, sizeof path)) continue;
    HMODULE module = LoadLibraryA(path);
    if (module != nullptr) return module;
  }
  return nullptr;
}

// The row's module, loaded on first use. Documents on several threads may resolve a
// name of the row at once: each may load the module, one keeps its reference in the
// row and the others drop theirs, so the row holds one reference as before.
static HMODULE SchemeModule(SchemeEntry* row) {
  HMODULE module = AtomicLoad(&row->module);
  if (module != nullptr || AtomicLoad(&row->loadFailed) != 0) return module;
  const UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE loaded = SchemeLoadModule(row->moduleName);
  if (loaded == nullptr) AtomicStore(&row->loadFailed, 1u);
  SetErrorMode(previous);
  if (loaded == nullptr) return nullptr;
  if (AtomicClaim(&row->module, static_cast<HMODULE>(nullptr), loaded)) return loaded;
  FreeLibrary(loaded);
  return AtomicLoad(&row->module);
}

SchemeEntry* SchemeResolve(FileRec* record, char* name) {
  SchemeNormalise(name);
  SchemeEntry* row = SchemeFind(name);
  if (row == nullptr) {
    if (record != nullptr) record->scheme = nullptr;
    return nullptr;
  }
  HMODULE module = SchemeModule(row);
  if (module != nullptr) {
    FARPROC proc = GetProcAddress(module, "RIOGetIOFuncs");
    if (proc != nullptr) {
      const IOFns* table = ProcAs<RIOGetIOFuncsFn>(proc)();
      if (table == nullptr || table->version < IOFNS_MIN_VERSION) {
        // Refused for good; of several threads refusing at once, the one that takes
        // the module out of the row drops its reference.
        AtomicStore(&row->ioFns, static_cast<const IOFns*>(nullptr));
        AtomicStore(&row->loadFailed, 1u);
        if (AtomicClaim(&row->module, module, static_cast<HMODULE>(nullptr))) FreeLibrary(module);
      } else {
        AtomicStore(&row->ioFns, table);
      }
    }
  }
  if (record != nullptr) record->scheme = row;
  return row;
}
