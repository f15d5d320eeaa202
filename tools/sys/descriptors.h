// The C library's descriptor and process calls (read, write, close, lseek, isatty,
// getpid) by one set of names on every platform: POSIX's <unistd.h>, or the Windows C
// runtime's <io.h> and <process.h>, which give the same names.
#pragma once

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
