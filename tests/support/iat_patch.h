// Win32 only: replaces one entry of a loaded module's import address table, so a test
// can observe or fail the system calls a module makes (MessageBoxA, LocalAlloc, ...).
#pragma once

#if defined(_WIN32)
#include <windows.h>

// Points module's import of function from dll (names compared without case for the
// dll) at replacement; the previous address goes to *original when it is not null.
// False when the module does not import that function by name.
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement,
                 void** original);
#endif
