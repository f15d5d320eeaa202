// Loading the driver module as a toolkit does: by its module name, through the
// platform's module calls, then bound through its one export TevIFSetup.
#pragma once

#include <stdint.h>

#include "client/driver_entries.h"

// The driver's module name. Without a folder, Win32 looks beside the program first;
// the native platform looks beside its own library, the build's bin folder.
#define VIV_DRIVER_MODULE "VIVERE"

// A loaded and bound driver; the module stays loaded while the process lives.
struct LoadedDriver {
  DriverEntries entries;
  void* module = nullptr;      // the module's handle
  uint32_t systemError = 0;    // GetLastError of a failed load
  int32_t bindResult = 0;      // BindDriver's result
};

// Loads name (VIV_DRIVER_MODULE when null) and binds it. True when every slot is set;
// false with systemError or bindResult saying why.
bool LoadDriver(const char* name, LoadedDriver* driver);
