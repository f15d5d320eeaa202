// On ELF platforms the loader's init and fini hooks stand where Win32 calls the
// module's entry point: they call the same entry point with the same reason codes.
// The module's own handle is the module that holds this code, found by an address
// inside it, so that it is right whatever the file is called and wherever it lies.
#include "runtime/tevcrt.h"

static HMODULE OwnModule() {
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&OwnModule), &module);
  return module;
}

__attribute__((constructor)) static void VivLoaderAttach() { VivEntry(OwnModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) static void VivLoaderDetach() {
  VivEntry(ModuleInstance, DLL_PROCESS_DETACH, nullptr);
}
