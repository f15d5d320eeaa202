// Loading the driver module as the host guide tells a toolkit to: by its full path,
// through the platform's module calls, then bound through its one export TevIFSetup.
#pragma once

#include <stdint.h>

#include "client/driver_entries.h"

// The driver's module name; its file is found in the binding's module folder
// (client/module_path.h).
#define VIV_DRIVER_MODULE "VIVERE"

// A loaded and bound driver; the module stays loaded while the process lives.
struct LoadedDriver {
  DriverEntries entries;
  void* module = nullptr;      // the module's handle
  uint32_t systemError = 0;    // GetLastError of a failed load
  int32_t bindResult = 0;      // BindDriver's result
};

// Loads the driver from path, a full path (when null, VIV_DRIVER_MODULE in the module
// folder), and binds it. True when every slot is set; false with systemError or
// bindResult saying why.
bool LoadDriver(const char* path, LoadedDriver* driver);
