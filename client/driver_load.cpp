// Loading the driver module by its full path and binding it through TevIFSetup.
#include "client/driver_load.h"

#include <string>

#include "client/module_path.h"
#include "viv_win.h"

bool LoadDriver(const char* path, LoadedDriver* driver) {
  const std::string file = path != nullptr ? std::string(path) : ModulePath(VIV_DRIVER_MODULE);
  HMODULE module = file.empty() ? nullptr : LoadLibraryA(file.c_str());
  if (module == nullptr) {
    driver->systemError = file.empty() ? ERROR_MOD_NOT_FOUND : GetLastError();
    return false;
  }
  driver->module = module;
  auto setup = ProcAs<TevIFSetupFn>(GetProcAddress(module, "TevIFSetup"));
  driver->bindResult = BindDriver(setup, &driver->entries);
  return driver->bindResult == 0;
}
