// The one place that decides where the Win32 functions come from: the system's own
// headers on Windows, the native platform layer's declarations everywhere else.
// Shared by the module and our own programs (stand-ins, tests, tools); a host includes
// its system's headers instead.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "winapi_subset.h"
#endif

// GetProcAddress gives a generic address; this gives it the type of the function it
// designates (through the one pointer type that converts to every function type).
template <typename Fn>
inline Fn ProcAs(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(proc));
}
