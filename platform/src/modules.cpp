// Modules over the dynamic loader. A module handle is the lowest address the loader
// mapped for the library, as a Win32 module handle is its base address. Names become
// library files by the rule in winapi_subset.h; references taken by LoadLibraryA are
// counted here so FreeLibrary drops exactly those.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "lock_held.h"
#include "plat_internal.h"

namespace {

constexpr size_t PATH_SIZE = 4096;
constexpr size_t NAME_SIZE = 512;
constexpr size_t MAX_LOADED = 256;

std::atomic<UINT> ErrorMode{0};

// A library the loader has mapped, as dl_iterate_phdr describes it.
struct ModuleInfo {
  uintptr_t base;            // the module handle
  uintptr_t bias;            // the loader's load bias (dlpi_addr)
  bool isMain;               // the program itself
  char loaderName[PATH_SIZE];  // the loader's name for it; empty for the program
};

// References held through LoadLibraryA: one loader reference per row, counted here.
struct LoadedRow {
  uintptr_t base;
  void* loaderHandle;
  uint32_t references;
};

LoadedRow Loaded[MAX_LOADED];
Lock LoadedLock;

// Loads and unloads run one at a time, as under the system's loader lock: a load
// reads the loader's record of what it mapped, which a load on another thread may
// be making. Recursive, since a module's start-up may load or look up modules.
Lock LoaderLock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

bool CopyText(char* out, size_t size, const char* text) {
  size_t length = strlen(text);
  if (length >= size) return false;
  memcpy(out, text, length + 1);
  return true;
}

bool JoinPath(char* out, size_t size, const char* dir, const char* name) {
  int written = snprintf(out, size, "%s/%s", dir, name);
  return written > 0 && static_cast<size_t>(written) < size;
}

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A base name in the form names are compared in: lower case, ".dll" written ".so".
bool CanonicalName(const char* name, char* out, size_t size) {
  size_t length = strlen(name);
  if (length + 1 > size) return false;
  for (size_t i = 0; i <= length; ++i) {
    char c = name[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (length >= 4 && strcmp(out + length - 4, ".dll") == 0) memcpy(out + length - 4, ".so", 4);
  return true;
}

// The file name a module name stands for: its final component, with ".so" added
// when that component has no extension.
bool ModuleFileName(const char* name, char* out, size_t size) {
  const char* final = BaseName(name);
  const char* suffix = strchr(final, '.') != nullptr ? "" : ".so";
  int written = snprintf(out, size, "%s%s", final, suffix);
  return written > 0 && static_cast<size_t>(written) < size;
}

bool ExecutablePath(char* out, size_t size) {
  ssize_t length = readlink("/proc/self/exe", out, size - 1);
  if (length <= 0 || static_cast<size_t>(length) >= size - 1) return false;
  out[length] = '\0';
  return true;
}

// What FindModule looks for: a handle, a loader identity, or a canonical base name.
struct ModuleQuery {
  enum Kind { MAIN, BY_BASE, BY_LOADER, BY_NAME } kind;
  uintptr_t base;
  uintptr_t bias;
  const char* loaderName;
  const char* canonicalName;
  const char* executableName;  // the program's canonical base name, for BY_NAME
  unsigned index;
  bool found;
  ModuleInfo* result;
};

int VisitModule(struct dl_phdr_info* info, size_t, void* data) {
  ModuleQuery* query = static_cast<ModuleQuery*>(data);
  bool isMain = query->index++ == 0;
  uintptr_t lowest = UINTPTR_MAX;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) {
      lowest = info->dlpi_phdr[i].p_vaddr;
    }
  }
  if (lowest == UINTPTR_MAX) return 0;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t base = info->dlpi_addr + (lowest & ~(page - 1));
  const char* loaderName = info->dlpi_name != nullptr ? info->dlpi_name : "";
  bool match = false;
  switch (query->kind) {
    case ModuleQuery::MAIN:
      match = isMain;
      break;
    case ModuleQuery::BY_BASE:
      match = base == query->base;
      break;
    case ModuleQuery::BY_LOADER:
      match = info->dlpi_addr == query->bias && strcmp(loaderName, query->loaderName) == 0;
      break;
    case ModuleQuery::BY_NAME: {
      char canonical[NAME_SIZE];
      const char* own = isMain ? query->executableName : BaseName(loaderName);
      match = own != nullptr && own[0] != '\0' && CanonicalName(own, canonical, sizeof canonical) &&
              strcmp(canonical, query->canonicalName) == 0;
      break;
    }
  }
  if (!match) return 0;
  ModuleInfo* out = query->result;
  out->base = base;
  out->bias = info->dlpi_addr;
  out->isMain = isMain;
  if (!CopyText(out->loaderName, sizeof out->loaderName, loaderName)) return 0;
  query->found = true;
  return 1;
}

bool FindModule(ModuleQuery* query, ModuleInfo* out) {
  query->index = 0;
  query->found = false;
  query->result = out;
  dl_iterate_phdr(VisitModule, query);
  return query->found;
}

bool FindByBase(uintptr_t base, ModuleInfo* out) {
  ModuleQuery query = {};
  query.kind = ModuleQuery::BY_BASE;
  query.base = base;
  return FindModule(&query, out);
}

// A loaded module whose file has the base name a module name stands for.
bool FindByName(const char* name, ModuleInfo* out) {
  char fileName[NAME_SIZE];
  char canonical[NAME_SIZE];
  if (!ModuleFileName(name, fileName, sizeof fileName) ||
      !CanonicalName(fileName, canonical, sizeof canonical)) {
    return false;
  }
  char executable[PATH_SIZE];
  ModuleQuery query = {};
  query.kind = ModuleQuery::BY_NAME;
  query.canonicalName = canonical;
  if (ExecutablePath(executable, sizeof executable)) {
    query.executableName = BaseName(executable);
  }
  return FindModule(&query, out);
}

// The module's file path: the loader's name made absolute, or the program's path.
bool ModulePath(const ModuleInfo& module, char* out, size_t size) {
  if (module.isMain) return ExecutablePath(out, size);
  char resolved[PATH_MAX];
  if (module.loaderName[0] != '/' && realpath(module.loaderName, resolved) != nullptr) {
    return CopyText(out, size, resolved);
  }
  return CopyText(out, size, module.loaderName);
}

// The system directory of the module-name rule: the folder that holds VIVPLAT.so.
bool SystemDirectory(char* out, size_t size) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&SystemDirectory), &info) == 0 || info.dli_fname == nullptr) {
    return false;
  }
  char resolved[PATH_MAX];
  const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return false;
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (length >= size) return false;
  memcpy(out, path, length);
  out[length] = '\0';
  return true;
}

bool FileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Looks in dir for a file whose name equals fileName with case ignored and ".dll"
// taken as ".so", the way a Win32 file system would find it.
bool FindFileIgnoringCase(const char* dir, const char* fileName, char* out, size_t size) {
  char wanted[NAME_SIZE];
  if (!CanonicalName(fileName, wanted, sizeof wanted)) return false;
  DIR* folder = opendir(dir);
  if (folder == nullptr) return false;
  bool found = false;
  while (struct dirent* entry = readdir(folder)) {
    char canonical[NAME_SIZE];
    if (CanonicalName(entry->d_name, canonical, sizeof canonical) &&
        strcmp(canonical, wanted) == 0 && JoinPath(out, size, dir, entry->d_name) &&
        FileExists(out)) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

// The file a module name designates, or an error for the caller's last error.
DWORD ResolveModuleFile(const char* name, DWORD flags, char* out, size_t size) {
  char fileName[NAME_SIZE];
  if (!ModuleFileName(name, fileName, sizeof fileName)) return ERROR_FILENAME_EXCED_RANGE;
  char dir[PATH_SIZE];
  const char* slash = strrchr(name, '/');
  if (slash == nullptr) {
    if (!SystemDirectory(dir, sizeof dir)) return ERROR_MOD_NOT_FOUND;
  } else {
    // A relative directory would be taken from the current directory, which the
    // system-directory search must never use.
    if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0 && name[0] != '/') return ERROR_INVALID_PARAMETER;
    size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
    if (length >= sizeof dir) return ERROR_FILENAME_EXCED_RANGE;
    memcpy(dir, name, length);
    dir[length] = '\0';
  }
  if (!JoinPath(out, size, dir, fileName)) return ERROR_FILENAME_EXCED_RANGE;
  if (FileExists(out)) return ERROR_SUCCESS;
  return FindFileIgnoringCase(dir, fileName, out, size) ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND;
}

bool StartsLikeElf(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[4] = {};
  bool elf = read(fd, magic, sizeof magic) == 4 && magic[0] == 0x7f && magic[1] == 'E' &&
             magic[2] == 'L' && magic[3] == 'F';
  close(fd);
  return elf;
}

// Keeps one loader reference for the module at base, counting ours. Returns false
// when the table is full. A second reference hands its loader handle back.
bool AddReference(uintptr_t base, void* loaderHandle, void** surplus) {
  *surplus = nullptr;
  LockHeld held(LoadedLock);
  LoadedRow* freeRow = nullptr;
  for (LoadedRow& row : Loaded) {
    if (row.references != 0 && row.base == base) {
      ++row.references;
      *surplus = loaderHandle;
      return true;
    }
    if (row.references == 0 && freeRow == nullptr) freeRow = &row;
  }
  if (freeRow != nullptr) {
    freeRow->base = base;
    freeRow->loaderHandle = loaderHandle;
    freeRow->references = 1;
  }
  return freeRow != nullptr;
}

// Drops one reference; gives the loader handle to close when it was the last.
bool DropReference(uintptr_t base, void** toClose) {
  *toClose = nullptr;
  bool found = false;
  LockHeld held(LoadedLock);
  for (LoadedRow& row : Loaded) {
    if (row.references != 0 && row.base == base) {
      found = true;
      if (--row.references == 0) {
        *toClose = row.loaderHandle;
        row.loaderHandle = nullptr;
        row.base = 0;
      }
      break;
    }
  }
  return found;
}

// A loader handle for a module that is already mapped, with a reference of its own.
void* OpenLoaded(const ModuleInfo& module) {
  if (module.isMain) return dlopen(nullptr, RTLD_LAZY);
  return dlopen(module.loaderName, RTLD_LAZY | RTLD_NOLOAD);
}

// The module a handle designates; NULL designates the program.
bool FindByHandle(HMODULE handle, ModuleInfo* out) {
  ModuleQuery query = {};
  query.kind = handle == nullptr ? ModuleQuery::MAIN : ModuleQuery::BY_BASE;
  query.base = reinterpret_cast<uintptr_t>(handle);
  return FindModule(&query, out);
}

// A module name with every '\\' turned into '/'; false for none, an empty one or one
// too long for out.
bool SlashedName(const char* name, char* out, size_t size) {
  if (name == nullptr || name[0] == '\0') return false;
  size_t length = strnlen(name, size);
  if (length >= size) return false;
  for (size_t i = 0; i < length; ++i) out[i] = name[i] == '\\' ? '/' : name[i];
  out[length] = '\0';
  return true;
}

HMODULE ToHandle(uintptr_t base) { return reinterpret_cast<HMODULE>(base); }

uintptr_t FromHandle(HMODULE module) { return reinterpret_cast<uintptr_t>(module); }

}  // namespace

PLAT_API UINT SetErrorMode(UINT mode) { return ErrorMode.exchange(mode); }

PLAT_API HMODULE LoadLibraryExA(LPCSTR givenName, HANDLE reserved, DWORD flags) {
  DWORD fault = 0;
  if (PlatFaultFileOp(PLAT_OP_LOAD, &fault)) {
    SetLastError(fault);
    return nullptr;
  }
  if (reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char name[PATH_SIZE];
  if (!SlashedName(givenName, name, sizeof name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  LockHeld held(LoaderLock);
  ModuleInfo module;
  void* loaderHandle = nullptr;
  if (strchr(name, '/') == nullptr && FindByName(name, &module)) {
    // A module of that name is loaded already: it is the one, wherever it lies.
    if (module.isMain) return ToHandle(module.base);
    loaderHandle = OpenLoaded(module);
  }
  if (loaderHandle == nullptr) {
    char path[PATH_SIZE];
    DWORD error = ResolveModuleFile(name, flags, path, sizeof path);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return nullptr;
    }
    loaderHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (loaderHandle == nullptr) {
      SetLastError(StartsLikeElf(path) ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    struct link_map* map = nullptr;
    ModuleQuery query = {};
    query.kind = ModuleQuery::BY_LOADER;
    if (dlinfo(loaderHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
      dlclose(loaderHandle);
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    query.bias = map->l_addr;
    query.loaderName = map->l_name != nullptr ? map->l_name : "";
    if (!FindModule(&query, &module)) {
      dlclose(loaderHandle);
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  }
  void* surplus = nullptr;
  if (!AddReference(module.base, loaderHandle, &surplus)) {
    dlclose(loaderHandle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (surplus != nullptr) dlclose(surplus);
  return ToHandle(module.base);
}

PLAT_API HMODULE LoadLibraryA(LPCSTR name) { return LoadLibraryExA(name, nullptr, 0); }

PLAT_API BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  LockHeld held(LoaderLock);
  void* toClose = nullptr;
  if (DropReference(FromHandle(module), &toClose)) {
    if (toClose != nullptr) dlclose(toClose);
    return TRUE;
  }
  // A module mapped with the program holds a reference of the program's own, which
  // FreeLibrary must not take away.
  ModuleInfo info;
  if (FindByBase(FromHandle(module), &info)) return TRUE;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}

PLAT_API HMODULE GetModuleHandleA(LPCSTR givenName) {
  ModuleInfo module;
  bool found;
  char name[PATH_SIZE];
  if (givenName == nullptr) {
    ModuleQuery query = {};
    query.kind = ModuleQuery::MAIN;
    found = FindModule(&query, &module);
  } else {
    found = SlashedName(givenName, name, sizeof name) && FindByName(name, &module);
  }
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ToHandle(module.base);
}

PLAT_API DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) {
  ModuleInfo info;
  bool found = FindByHandle(module, &info);
  char full[PATH_SIZE];
  if (!found || !ModulePath(info, full, sizeof full)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (path == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t length = strlen(full);
  if (length < size) {
    memcpy(path, full, length + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
  }
  // Too small: the path is cut to size - 1 characters and the size is returned.
  memcpy(path, full, size - 1);
  path[size - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

PLAT_API UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  char dir[PATH_SIZE];
  if (!SystemDirectory(dir, sizeof dir)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const size_t length = strlen(dir);
  // Too small (or none): nothing is written and the size it needs, its zero
  // included, is returned.
  if (buffer == nullptr || length >= size) return static_cast<UINT>(length + 1);
  memcpy(buffer, dir, length + 1);
  return static_cast<UINT>(length);
}

PLAT_API BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  HMODULE found = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
    // The library whose mapping holds the address, named by the loader's own record.
    Dl_info where;
    struct link_map* owner = nullptr;
    ModuleInfo info;
    ModuleQuery query = {};
    query.kind = ModuleQuery::BY_LOADER;
    if (dladdr1(name, &where, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 && owner != nullptr) {
      query.bias = owner->l_addr;
      query.loaderName = owner->l_name != nullptr ? owner->l_name : "";
      if (FindModule(&query, &info)) found = ToHandle(info.base);
    }
    if (found == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  } else {
    found = GetModuleHandleA(name);
  }
  if (found == nullptr) return FALSE;
  // A reference of its own, as LoadLibraryA takes, unless the caller asked for none.
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0) {
    char path[PATH_SIZE];
    if (GetModuleFileNameA(found, path, sizeof path) == 0 || LoadLibraryExA(path, nullptr, 0) != found) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
  }
  *module = found;
  return TRUE;
}

PLAT_API FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  DWORD fault = 0;
  if (PlatFaultFileOp(PLAT_OP_PROC, &fault)) {
    SetLastError(fault);
    return nullptr;
  }
  // Names below 0x10000 are ordinals, which ELF libraries do not have.
  if (name == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000u) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ModuleInfo info;
  bool found = FindByHandle(module, &info);
  void* loaderHandle = found ? OpenLoaded(info) : nullptr;
  if (loaderHandle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(loaderHandle, name);
  // dlsym also searches the module's dependencies; only the module's own
  // definitions count, as only its own exports do on Win32.
  if (symbol != nullptr) {
    Dl_info where;
    struct link_map* owner = nullptr;
    if (dladdr1(symbol, &where, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        owner == nullptr || owner->l_addr != info.bias ||
        strcmp(owner->l_name != nullptr ? owner->l_name : "", info.loaderName) != 0) {
      symbol = nullptr;
    }
  }
  dlclose(loaderHandle);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}
