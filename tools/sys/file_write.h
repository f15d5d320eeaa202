// Writing to a stdio stream with the reason of a failure kept: what the tool's own
// writers (PDF, TIFF) put their bytes through.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Writes size bytes of data to stream. False with *error set to the C library's error
// number (ENOSPC for a full disk, also where Wine's C runtime says EINVAL for one).
bool WriteBytes(FILE* stream, const void* data, size_t size, int* error);
