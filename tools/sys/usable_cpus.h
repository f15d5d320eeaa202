// How many CPUs this process may use: the one rule for the number of jobs cmptool
// starts when it is not told. Not the machine's count, which a process held to a few
// CPUs (taskset, a container, a scheduler's allocation) would overrun: the CPUs of
// its affinity mask, and no more than its cgroup's CPU limit allows (cgroup v2's
// cpu.max, v1's cpu.cfs_quota_us over cpu.cfs_period_us, of its own group and every
// group above it), rounded up to whole CPUs.
#pragma once

#include <stdint.h>

#include <string>

// The CPUs this process may use, at least 1 and at most limit.
uint32_t UsableCpus(uint32_t limit);

#if !defined(_WIN32)
// The whole CPUs the CPU limits of this process's cgroups allow, or 0 when none is
// set. The files are read under root ("/" for the system's own; a test gives a
// folder holding proc/self/cgroup, proc/self/mountinfo and the groups' files).
uint32_t CgroupCpuLimit(const std::string& root);
#endif
