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

// Headers and sources compile as C (C99 and C11) and as C++ with the same types and
// values. VIV_EXTERN_C marks one definition of C linkage in a C++ source;
// VIV_BEGIN_C and VIV_END_C enclose a header's declarations.
#ifdef __cplusplus
#define VIV_EXTERN_C extern "C"
#define VIV_BEGIN_C extern "C" {
#define VIV_END_C }
#else
#define VIV_EXTERN_C extern
#define VIV_BEGIN_C
#define VIV_END_C
#endif

// Constants of a fixed underlying type in C++; C (before C23) has no such enums, and
// its enumeration constants are ints with the same values.
#ifdef __cplusplus
#define VIV_ENUM(type) enum : type
#else
#define VIV_ENUM(type) enum
#endif

// A layout check at compile time, in C++, C11 and C99 alike.
#define VIV_CONCAT_(a, b) a##b
#define VIV_CONCAT(a, b) VIV_CONCAT_(a, b)
#if defined(__cplusplus)
#define VIV_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VIV_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define VIV_STATIC_ASSERT(condition, message) \
  typedef char VIV_CONCAT(VivStaticAssert_, __LINE__)[(condition) ? 1 : -1]
#endif

// A function defined in a header: one definition for the program in C++, one per
// translation unit in C.
#ifdef __cplusplus
#define VIV_INLINE inline
#else
#define VIV_INLINE static inline
#endif

// True on the build whose interfaces are the product's own 32-bit layouts.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define VIV_32BIT 1
#else
#define VIV_32BIT 0
#endif
