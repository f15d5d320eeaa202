// The "mem://" module's calls by name, for a host that puts bytes under a name or
// takes them back without going through the driver (standins/memio/memio.h).
#pragma once

#include "standins/memio/memio.h"
#include "viv_win.h"

struct MemModuleCalls {
  HMODULE module = nullptr;   // null when the module cannot be loaded
  const IOFns* io = nullptr;  // the table RIOGetIOFuncs hands the driver
  decltype(&MemFilePut) put = nullptr;
  decltype(&MemFileGet) get = nullptr;
  decltype(&MemFileRemove) remove = nullptr;
};

// The module, loaded once by its full path from the binding's module folder, where
// the driver finds it beside itself, so that both reach the same files; it stays
// loaded for the process. What the module lacks (all of it, when it cannot be
// loaded) is null.
const MemModuleCalls& MemModule();
