// Binds the "mem://" module's calls by name, the module loaded by its full path.
#include "client/mem_module.h"

#include <string>

#include "client/module_path.h"

static MemModuleCalls BindMemModule() {
  MemModuleCalls calls;
  const std::string path = ModulePath("tevramn");
  HMODULE module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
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
