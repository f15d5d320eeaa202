// Loading the driver module by name and binding it through TevIFSetup.
#include "client/driver_load.h"

#include "viv_win.h"

bool LoadDriver(const char* name, LoadedDriver* driver) {
  HMODULE module = LoadLibraryA(name != nullptr ? name : VIV_DRIVER_MODULE);
  if (module == nullptr) {
    driver->systemError = GetLastError();
    return false;
  }
  driver->module = module;
  auto setup = ProcAs<TevIFSetupFn>(GetProcAddress(module, "TevIFSetup"));
  driver->bindResult = BindDriver(setup, &driver->entries);
  return driver->bindResult == 0;
}
