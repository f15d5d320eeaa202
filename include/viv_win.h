// The one place that decides where the Win32 functions come from: the system's own
// headers on Windows, the native platform layer's declarations everywhere else.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "winapi_subset.h"
#endif
