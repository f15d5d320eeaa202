// Binds the "mem://" module's calls by name.
#include "client/mem_module.h"

// Loads the module and looks up its entries by name. A failed load or lookup leaves that field
// null, so callers must test each pointer before using it.
static MemModuleCalls BindMemModule() {
  MemModuleCalls calls;
  HMODULE module = LoadLibraryA("tevramn");
  if (module == nullptr) return calls;
  calls.module = module;
  auto entry = ProcAs<RIOGetIOFuncsFn>(GetProcAddress(module, "RIOGetIOFuncs"));
  if (entry != nullptr) calls.io = entry();
  calls.put = ProcAs<decltype(&MemFilePut)>(GetProcAddress(module, "MemFilePut"));
  calls.get = ProcAs<decltype(&MemFileGet)>(GetProcAddress(module, "MemFileGet"));
  calls.remove = ProcAs<decltype(&MemFileRemove)>(GetProcAddress(module, "MemFileRemove"));
  return calls;
}

// The function-local static binds on the first call, even when threads race; a failed load is kept
// too and not retried.
const MemModuleCalls& MemModule() {
  static const MemModuleCalls calls = BindMemModule();
  return calls;
}
