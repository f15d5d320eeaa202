// DllMain of the module: nothing to set up or tear down.
#include "runtime/tevcrt.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return TRUE;
}
