// Unit tevmem, memory blocks: fixed blocks of the system's global heap, optionally zero-filled.
#pragma once

#include <stdint.h>

enum : uint32_t { MEM_ZERO_FILL = 1 };

// A block of size bytes, zero-filled when bit 0 of flags is set; null when the system
// cannot satisfy the request.
void* MemAlloc(uint32_t size, uint32_t flags);
// Gives a block back; always 0.
int32_t MemFree(void* block);
