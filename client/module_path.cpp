// The module folder the binding loads from, and a module's full path in it.
#include "client/module_path.h"

// The folder a program told the binding; empty for the default.
static std::string ToldFolder;

void SetModuleFolder(const char* folder) { ToldFolder = folder != nullptr ? folder : ""; }

std::string ModulePath(const char* module) {
  std::string folder = ToldFolder;
  if (folder.empty() && !DefaultModuleFolder(&folder)) return std::string();
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + module + MODULE_FILE_SUFFIX;
}
