// The binding's default module folder natively: the platform library's, which the
// program links and where the build and an installed tree keep the driver and its
// modules (the folder the platform's module-name rule takes for the system folder).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "client/module_path.h"
#include "viv_win.h"

const char MODULE_FILE_SUFFIX[] = ".so";

bool DefaultModuleFolder(std::string* folder) {
  Dl_info info = {};
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) == 0 || info.dli_fname == nullptr) return false;
  char resolved[PATH_MAX];
  const std::string library = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const size_t separator = library.find_last_of('/');
  if (separator == std::string::npos) return false;
  *folder = separator == 0 ? std::string("/") : library.substr(0, separator);
  return true;
}
