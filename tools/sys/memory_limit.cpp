// The memory the process may still take: from /proc and its control group, or on
// Windows from the system's memory status.
#include "memory_limit.h"

#include "hooks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Tesseract holds about a byte a pel of the page it recognises (a blank 32000 x 32000
// page took 1.03 GB), besides an engine and its language data; a job is counted as
// both with a quarter to spare.
const uint64_t ENGINE_BYTES = 192ull << 20;

#if !defined(_WIN32)
// A number a control group file holds, or UINT64_MAX for "max" and what cannot be read.
uint64_t ReadLimit(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max" || text.empty() || text[0] < '0' || text[0] > '9') return UINT64_MAX;
  return strtoull(text.c_str(), nullptr, 10);
}

// What the process's control group has left: its limit less what it uses, the
// lowest of the group and those above it.
uint64_t GroupAvailable() {
  std::ifstream groups("/proc/self/cgroup");
  uint64_t lowest = UINT64_MAX;
  for (std::string line; std::getline(groups, line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root, limitName, usageName;
    if (controllers.empty()) {
      root = "/sys/fs/cgroup";  // the second version's one hierarchy
      limitName = "memory.max";
      usageName = "memory.current";
      std::ifstream probe(root + "/cgroup.controllers");
      if (!probe) root = "/sys/fs/cgroup/unified";
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      root = "/sys/fs/cgroup/memory";
      limitName = "memory.limit_in_bytes";
      usageName = "memory.usage_in_bytes";
    } else {
      continue;
    }
    for (;;) {
      const uint64_t limit = ReadLimit(root + path + "/" + limitName);
      if (limit != UINT64_MAX) {
        const uint64_t used = ReadLimit(root + path + "/" + usageName);
        const uint64_t left = used == UINT64_MAX ? limit : used < limit ? limit - used : 0;
        if (left < lowest) lowest = left;
      }
      if (path.empty() || path == "/") break;
      path.resize(path.find_last_of('/'));
    }
  }
  return lowest;
}

uint64_t SystemAvailable() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 13, "MemAvailable:") == 0) return strtoull(line.c_str() + 13, nullptr, 10) * 1024;
  }
  return UINT64_MAX;
}
#endif

}  // namespace

uint64_t MemoryAvailable() {
  uint64_t given = 0;
  if (TestMemoryAvailable(&given)) return given;
#if defined(_WIN32)
  // The memory free, and in a 32-bit process the address space it has left, the
  // tighter of the two there.
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys : status.ullAvailVirtual;
#else
  const uint64_t system = SystemAvailable();
  const uint64_t group = GroupAvailable();
  return system < group ? system : group;
#endif
}

uint32_t RecognitionJobsTheMemoryAllows(uint32_t jobs, uint64_t pixels) {
  const uint64_t available = MemoryAvailable();
  if (available == UINT64_MAX) return jobs;
  const uint64_t perJob = (pixels + ENGINE_BYTES) / 4 * 5;
  const uint64_t allowed = available / perJob > 0 ? available / perJob : 1;
  if (allowed >= jobs) return jobs;
  fprintf(stderr,
          "cmptool: running %llu of %u jobs: --ocr takes up to %llu MiB a job (--ocr-max-pixels %llu) and %llu "
          "MiB are available\n",
          static_cast<unsigned long long>(allowed), static_cast<unsigned>(jobs),
          static_cast<unsigned long long>(perJob >> 20), static_cast<unsigned long long>(pixels),
          static_cast<unsigned long long>(available >> 20));
  return static_cast<uint32_t>(allowed);
}
