// The binding's default module folder on Win32: the program's own.
#include "client/module_path.h"
#include "viv_win.h"

const char MODULE_FILE_SUFFIX[] = ".dll";

bool DefaultModuleFolder(std::string* folder) {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::string program(path, length);
  const size_t separator = program.find_last_of("/\\");
  if (separator == std::string::npos) return false;
  *folder = program.substr(0, separator);
  return true;
}
