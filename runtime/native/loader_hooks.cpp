// On ELF platforms the loader's init and fini hooks stand where Win32 calls the
// module's entry point: they call the same entry point with the same reason codes.
#include "runtime/tevcrt.h"

__attribute__((constructor)) static void VivLoaderAttach() {
  VivEntry(GetModuleHandleA("VIVERE"), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) static void VivLoaderDetach() {
  VivEntry(ModuleInstance, DLL_PROCESS_DETACH, nullptr);
}
