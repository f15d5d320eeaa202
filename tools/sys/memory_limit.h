// How much memory the process may still take: what jobs that each need much of it
// (text recognition) are counted against.
#pragma once

#include <stdint.h>

// The lower of the system's available memory (MemAvailable) and what the process's
// control group has left under its limit (memory.max, or memory.limit_in_bytes on
// the first version of control groups); UINT64_MAX when neither is known.
uint64_t MemoryAvailable();

// Recognition jobs the memory allows when each takes a page of up to pixels pels:
// jobs, or fewer (at least one), said on standard error when fewer.
uint32_t RecognitionJobsTheMemoryAllows(uint32_t jobs, uint64_t pixels);
