// Unit tevcrt, module start-up: the entry point and its process-attach count.
#pragma once

#include <stdint.h>

#include "viv_win.h"

// Process attachments not yet matched by a detachment.
extern int32_t ProcessAttachCount;

// The module's own handle, kept from the process attach; null where the driver's code
// is linked into a program rather than loaded as a module.
extern HMODULE ModuleInstance;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI VivEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);
