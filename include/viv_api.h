// Calling convention and export marking shared by the driver and the host libraries.
// Every exported entry, I/O table operation and host library function uses VIV_API:
// the Win32 standard convention on the 32-bit build (the callee pops its arguments),
// the platform's one convention elsewhere.
#pragma once

#include <stdint.h>
#include <stddef.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VIV_API __stdcall
#else
#define VIV_API
#endif

// On Win32 the export lists live in .def files; on ELF the exported names are the
// only symbols left with default visibility.
#if defined(_WIN32)
#define VIV_EXPORT
#else
#define VIV_EXPORT __attribute__((visibility("default")))
#endif

#define VIV_EXTERN_C extern "C"

// True on the build whose interfaces are the product's own 32-bit layouts.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define VIV_32BIT 1
#else
#define VIV_32BIT 0
#endif
