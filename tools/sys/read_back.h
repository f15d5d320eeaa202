// Reading back a file the tool has just written, through the descriptor that wrote it
// but never through its position or buffers: positioned reads, and a stream of its
// own over the same file for libtiff and libpng.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stdio_file.h"

// Up to count bytes of fd's file at offset; the count read, or -1. fd's own position
// is left where it was.
int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset);
// The size of fd's file, 0 when it cannot be told.
uint64_t DescriptorSize(int fd);
// A read-only stream of its own over fd's file, at its start; null when none.
StdioFile ReadStream(int fd);
