// Full paths of the modules the file access layer loads at run time.
#include <string.h>

#include "fileio/fileio.h"
#include "runtime/tevcrt.h"

bool FileModulePath(ModuleFolder folder, const char* name, char* path, size_t size) {
  if (size < 2 || size > UINT32_MAX) return false;
  const DWORD room = static_cast<DWORD>(size - 1);
  DWORD length = 0;
  if (folder == MODULE_FOLDER_SYSTEM) {
    // The folder itself; a result of room or more is the size it would need.
    length = GetSystemDirectoryA(path, room);
    if (length == 0 || length >= room) return false;
    if (path[length - 1] != '\\' && path[length - 1] != '/') path[length++] = '\\';
  } else {
    // A module's file name that fills the buffer may have been cut (and left without
    // its zero): only one that ends short of it is known whole.
    length = GetModuleFileNameA(folder == MODULE_FOLDER_DRIVER ? ModuleInstance : nullptr, path,
                                room);
    if (length == 0 || length >= room) return false;
    while (length > 0 && path[length - 1] != '\\' && path[length - 1] != '/') --length;
    if (length == 0) return false;
  }
  const size_t nameLength = strlen(name);
  if (length + nameLength >= size) return false;
  memcpy(path + length, name, nameLength + 1);
  return true;
}
