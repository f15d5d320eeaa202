// Modules over the dynamic loader. A module handle is the lowest address the loader
// mapped for the library, as a Win32 module handle is its base address. Names become
// library files by the rule in winapi_subset.h. Modules loaded through LoadLibraryA
// have a row in the platform's own table (its identity, span, file name and the
// references taken), so that a load of one already loaded, a lookup of an export and
// a question about a handle are answered there as the system's loader answers them
// from its module list, without walking every object the dynamic loader mapped.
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
  uintptr_t end;             // just past the highest byte of its segments
  uintptr_t dynamic;         // its dynamic section, as the loader's record has it
  bool isMain;               // the program itself
  char loaderName[PATH_SIZE];  // the loader's name for it; empty for the program
};

// A module loaded through LoadLibraryA: one loader reference, and the references
// taken through the platform counted here. A row whose last reference went keeps
// what it knew, without a loader reference, while the loader may still hold the
// library (as it does one marked never to be unloaded): a later load of it asks the
// loader whether that very mapping is still there instead of searching for it.
struct LoadedRow {
  uintptr_t base;
  uintptr_t end;
  uintptr_t bias;
  uintptr_t dynamic;
  void* loaderHandle;  // null once the last reference went
  uint32_t references;
  char canonicalName[NAME_SIZE];  // the loader's base name, in compared form
  char loaderName[PATH_SIZE];
  char path[PATH_SIZE];           // the file name GetModuleFileNameA gives
};

// Rows change with both locks held (LoaderLock first) and are read with either one.
LoadedRow* Loaded[MAX_LOADED];
Lock LoadedLock;

// Loads, unloads and export lookups run one at a time, as under the system's loader
// lock: a load reads the loader's record of what it mapped, which a load on another
// thread may be making, and a lookup uses a loader reference that a FreeLibrary on
// another thread would otherwise close under it. Recursive, since a module's start-up
// may load or look up modules.
Lock LoaderLock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

// What stays true for the life of the process, read once: the page size, and the
// program's path as it was started (Win32 keeps the path it loaded the program from).
struct ProcessFacts {
  uintptr_t pageSize;
  bool haveExecutable;
  char executable[PATH_SIZE];
};

ProcessFacts Facts;
pthread_once_t FactsOnce = PTHREAD_ONCE_INIT;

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

void ReadFacts() {
  Facts.pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  char* out = Facts.executable;
  ssize_t length = readlink("/proc/self/exe", out, sizeof Facts.executable - 1);
  Facts.haveExecutable = length > 0 && static_cast<size_t>(length) < sizeof Facts.executable - 1;
  if (Facts.haveExecutable) out[length] = '\0';
}

const ProcessFacts& Process() {
  pthread_once(&FactsOnce, ReadFacts);
  return Facts;
}

bool ExecutablePath(char* out, size_t size) {
  const ProcessFacts& facts = Process();
  return facts.haveExecutable && CopyText(out, size, facts.executable);
}

// What FindModule looks for: a handle, a loader identity, or a canonical base name.
struct ModuleQuery {
  enum Kind { MAIN, BY_BASE, BY_LOADER, BY_NAME } kind;
  uintptr_t base;
  uintptr_t bias;
  const char* loaderName;
  const char* canonicalName;
  const char* executableName;  // the program's canonical base name, for BY_NAME
  uintptr_t pageSize;
  unsigned index;
  bool found;
  ModuleInfo* result;
};

int VisitModule(struct dl_phdr_info* info, size_t, void* data) {
  ModuleQuery* query = static_cast<ModuleQuery*>(data);
  bool isMain = query->index++ == 0;
  uintptr_t lowest = UINTPTR_MAX;
  uintptr_t highest = 0;
  uintptr_t dynamic = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_DYNAMIC) dynamic = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type != PT_LOAD) continue;
    if (segment.p_vaddr < lowest) lowest = segment.p_vaddr;
    if (segment.p_vaddr + segment.p_memsz > highest) highest = segment.p_vaddr + segment.p_memsz;
  }
  if (lowest == UINTPTR_MAX) return 0;
  uintptr_t base = info->dlpi_addr + (lowest & ~(query->pageSize - 1));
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
  out->end = info->dlpi_addr + highest;
  out->dynamic = dynamic;
  out->isMain = isMain;
  if (!CopyText(out->loaderName, sizeof out->loaderName, loaderName)) return 0;
  query->found = true;
  return 1;
}

bool FindModule(ModuleQuery* query, ModuleInfo* out) {
  query->pageSize = Process().pageSize;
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

// The compared form of the file name a module name stands for.
bool CanonicalModuleName(const char* name, char* out, size_t size) {
  char fileName[NAME_SIZE];
  return ModuleFileName(name, fileName, sizeof fileName) && CanonicalName(fileName, out, size);
}

// A mapped module whose file has the base name a module name stands for.
bool FindByName(const char* name, ModuleInfo* out) {
  char canonical[NAME_SIZE];
  if (!CanonicalModuleName(name, canonical, sizeof canonical)) return false;
  const ProcessFacts& facts = Process();
  ModuleQuery query = {};
  query.kind = ModuleQuery::BY_NAME;
  query.canonicalName = canonical;
  if (facts.haveExecutable) query.executableName = BaseName(facts.executable);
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

// The table's rows; callers hold LoaderLock or LoadedLock. Only rows that hold
// references stand for loaded modules; the others serve LoadLibraryExA alone.
bool Held(const LoadedRow* row) { return row != nullptr && row->references != 0; }

LoadedRow* RowByBase(uintptr_t base) {
  for (LoadedRow* row : Loaded) {
    if (Held(row) && row->base == base) return row;
  }
  return nullptr;
}

// The row whose segments hold the address.
LoadedRow* RowByAddress(uintptr_t address) {
  for (LoadedRow* row : Loaded) {
    if (Held(row) && address >= row->base && address < row->end) return row;
  }
  return nullptr;
}

bool RowNamed(const LoadedRow* row, const char* wanted, bool byPath) {
  if (row == nullptr) return false;
  if (!byPath) return strcmp(row->canonicalName, wanted) == 0;
  return strcmp(row->path, wanted) == 0 || strcmp(row->loaderName, wanted) == 0;
}

// The row a module name designates: by its base name when it names no folder, by its
// file when it is a full path (either the path it was loaded by or its file name).
// Relative paths are left to the loader, which resolves them against the current
// folder. A row that holds references comes first; with released, a row whose
// references all went answers when none does.
LoadedRow* RowByName(const char* name, bool released) {
  const char* slash = strrchr(name, '/');
  char wanted[PATH_SIZE];
  if (slash == nullptr) {
    if (!CanonicalModuleName(name, wanted, sizeof wanted)) return nullptr;
  } else {
    if (name[0] != '/') return nullptr;
    char fileName[NAME_SIZE];
    const int folder = static_cast<int>(slash - name);
    const int written = ModuleFileName(name, fileName, sizeof fileName)
                            ? snprintf(wanted, sizeof wanted, "%.*s/%s", folder, name, fileName)
                            : -1;
    if (written <= 0 || static_cast<size_t>(written) >= sizeof wanted) return nullptr;
  }
  LoadedRow* other = nullptr;
  for (LoadedRow* row : Loaded) {
    if (!RowNamed(row, wanted, slash != nullptr)) continue;
    if (Held(row)) return row;
    if (other == nullptr) other = row;
  }
  return released ? other : nullptr;
}

// Keeps one loader reference for the module, counting ours, with path as its file
// name. False when the table is full or a row cannot be had. A second reference hands
// its loader handle back.
bool AddReference(const ModuleInfo& module, const char* path, void* loaderHandle, void** surplus) {
  *surplus = nullptr;
  char canonical[NAME_SIZE];
  if (!CanonicalName(BaseName(module.loaderName), canonical, sizeof canonical)) canonical[0] = '\0';
  LockHeld held(LoadedLock);
  // The row of an earlier mapping at that address, else a free slot, else the row of
  // a module whose references all went.
  LoadedRow** sameBase = nullptr;
  LoadedRow** freeSlot = nullptr;
  LoadedRow** released = nullptr;
  for (LoadedRow*& slot : Loaded) {
    if (slot == nullptr) {
      if (freeSlot == nullptr) freeSlot = &slot;
    } else if (slot->base == module.base) {
      if (Held(slot)) {
        ++slot->references;
        *surplus = loaderHandle;
        return true;
      }
      sameBase = &slot;
    } else if (!Held(slot) && released == nullptr) {
      released = &slot;
    }
  }
  LoadedRow** place = sameBase != nullptr ? sameBase : freeSlot != nullptr ? freeSlot : released;
  if (place == nullptr) return false;
  if (*place == nullptr) *place = static_cast<LoadedRow*>(calloc(1, sizeof(LoadedRow)));
  LoadedRow* row = *place;
  if (row == nullptr) return false;
  row->base = module.base;
  row->end = module.end;
  row->bias = module.bias;
  row->dynamic = module.dynamic;
  row->loaderHandle = loaderHandle;
  row->references = 1;
  memcpy(row->canonicalName, canonical, sizeof canonical);
  if (!CopyText(row->loaderName, sizeof row->loaderName, module.loaderName)) row->loaderName[0] = '\0';
  if (!CopyText(row->path, sizeof row->path, path)) row->path[0] = '\0';
  return true;
}

// Drops one reference; gives the loader handle to close when it was the last.
bool DropReference(uintptr_t base, void** toClose) {
  *toClose = nullptr;
  LockHeld held(LoadedLock);
  LoadedRow* row = RowByBase(base);
  if (row == nullptr) return false;
  if (--row->references == 0) {
    *toClose = row->loaderHandle;
    row->loaderHandle = nullptr;
  }
  return true;
}

// Takes a reference to the module of a row whose references all went, when the
// loader still holds that very mapping. Otherwise forgets the row and gives false.
bool TakeReleased(LoadedRow* row) {
  void* loaderHandle = row->loaderName[0] == '/' ? dlopen(row->loaderName, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
  struct link_map* map = nullptr;
  const bool same = loaderHandle != nullptr && dlinfo(loaderHandle, RTLD_DI_LINKMAP, &map) == 0 &&
                    map != nullptr && map->l_addr == row->bias &&
                    reinterpret_cast<uintptr_t>(map->l_ld) == row->dynamic && map->l_name != nullptr &&
                    strcmp(map->l_name, row->loaderName) == 0;
  if (!same && loaderHandle != nullptr) dlclose(loaderHandle);
  LockHeld held(LoadedLock);
  if (same) {
    row->loaderHandle = loaderHandle;
    row->references = 1;
    return true;
  }
  for (LoadedRow*& slot : Loaded) {
    if (slot == row) {
      free(slot);
      slot = nullptr;
    }
  }
  return false;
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

// The export name of a module outside the table (the program, or one mapped with it
// or by another loader's caller) into symbol, null when it is not its own. False when
// the handle designates no module.
bool OwnExport(HMODULE module, const char* name, void** symbol) {
  *symbol = nullptr;
  ModuleInfo info;
  void* loaderHandle = FindByHandle(module, &info) ? OpenLoaded(info) : nullptr;
  if (loaderHandle == nullptr) return false;
  void* found = dlsym(loaderHandle, name);
  // Only the module's own definitions count, not those of its dependencies.
  if (found != nullptr) {
    Dl_info where;
    struct link_map* owner = nullptr;
    if (dladdr1(found, &where, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 &&
        owner != nullptr && owner->l_addr == info.bias &&
        strcmp(owner->l_name != nullptr ? owner->l_name : "", info.loaderName) == 0) {
      *symbol = found;
    }
  }
  dlclose(loaderHandle);
  return true;
}

HMODULE ToHandle(uintptr_t base) { return reinterpret_cast<HMODULE>(base); }

uintptr_t FromHandle(HMODULE module) { return reinterpret_cast<uintptr_t>(module); }

// The file name of the module a handle designates, from the table or the loader.
bool HandlePath(HMODULE module, char* out, size_t size) {
  if (module == nullptr) return ExecutablePath(out, size);
  {
    LockHeld table(LoadedLock);
    if (const LoadedRow* row = RowByBase(FromHandle(module))) {
      return row->path[0] != '\0' && CopyText(out, size, row->path);
    }
  }
  ModuleInfo info;
  return FindByHandle(module, &info) && ModulePath(info, out, size);
}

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
  // A module of the table answers at once, with one more reference.
  LoadedRow* known = RowByName(name, true);
  if (Held(known)) {
    LockHeld table(LoadedLock);
    ++known->references;
    return ToHandle(known->base);
  }
  if (known != nullptr && TakeReleased(known)) return ToHandle(known->base);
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
  char path[PATH_SIZE];
  if (!ModulePath(module, path, sizeof path)) path[0] = '\0';
  void* surplus = nullptr;
  if (!AddReference(module, path, loaderHandle, &surplus)) {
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
    if (!SlashedName(givenName, name, sizeof name)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    {
      LockHeld table(LoadedLock);
      if (const LoadedRow* row = RowByName(name, false)) return ToHandle(row->base);
    }
    found = FindByName(name, &module);
  }
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ToHandle(module.base);
}

PLAT_API DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size) {
  char full[PATH_SIZE];
  if (!HandlePath(module, full, sizeof full)) {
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
    // The library whose mapping holds the address: a module of the table by its span,
    // any other by the loader's own record.
    {
      LockHeld table(LoadedLock);
      if (const LoadedRow* row = RowByAddress(reinterpret_cast<uintptr_t>(name))) found = ToHandle(row->base);
    }
    Dl_info where;
    struct link_map* owner = nullptr;
    ModuleInfo info;
    ModuleQuery query = {};
    query.kind = ModuleQuery::BY_LOADER;
    if (found == nullptr && dladdr1(name, &where, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 &&
        owner != nullptr) {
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
  LockHeld held(LoaderLock);
  void* symbol = nullptr;
  if (const LoadedRow* row = RowByBase(FromHandle(module))) {
    // dlsym also searches the module's dependencies; only the module's own
    // definitions count, as only its own exports do on Win32: those lie inside its
    // span, which the loader keeps for it alone.
    symbol = dlsym(row->loaderHandle, name);
    const uintptr_t address = reinterpret_cast<uintptr_t>(symbol);
    if (address < row->base || address >= row->end) symbol = nullptr;
  } else if (!OwnExport(module, name, &symbol)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}
