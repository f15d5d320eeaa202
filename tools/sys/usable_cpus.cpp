// The CPUs this process may use: its affinity mask, then (Linux) its cgroups' CPU limits.
#include "usable_cpus.h"

#include <errno.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include <fstream>
#include <vector>

namespace {

#if defined(_WIN32)

uint32_t AffinityCpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    uint32_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

#else

uint32_t AffinityCpus() {
  // The mask is as wide as the kernel's CPU count, which may exceed cpu_set_t's 1024.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<uint32_t>(count) : 1;
    }
    const bool tooNarrow = errno == EINVAL;
    CPU_FREE(set);
    if (!tooNarrow) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

bool HasWord(const std::string& list, const std::string& word) {
  for (const std::string& each : Split(list, ','))
    if (each == word) return true;
  return false;
}

// A decimal number with nothing around it; false for anything else ("max", "-1").
bool ParseCount(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    const bool octal = field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
                       IsOctal(field[i + 3]);
    if (octal) {
      text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// One hierarchy of cgroups that holds the CPU controller: where it is mounted, which
// of its groups that mount shows at its top, and this process's group in it.
struct CpuHierarchy {
  bool v2 = false;
  std::string mountRoot;   // the group shown at the mount point
  std::string mountPoint;
  std::string group;       // this process's group, from the hierarchy's top
};

// Whole CPUs one group's limit allows (its quota over its period, rounded up), or 0
// when it sets none.
uint32_t GroupLimit(const std::string& folder, bool v2) {
  uint64_t quota = 0;
  uint64_t period = 0;
  if (v2) {
    // "QUOTA PERIOD", or "max PERIOD" for no limit.
    const std::vector<std::string> fields = Split(FirstLine(folder + "/cpu.max"), ' ');
    if (fields.size() != 2 || !ParseCount(fields[0], &quota) || !ParseCount(fields[1], &period)) return 0;
  } else if (!ParseCount(FirstLine(folder + "/cpu.cfs_quota_us"), &quota) ||  // -1 for no limit
             !ParseCount(FirstLine(folder + "/cpu.cfs_period_us"), &period)) {
    return 0;
  }
  if (quota == 0 || period == 0) return 0;
  const uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return cpus > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cpus);
}

// The tightest limit of the process's group and of every group above it that the
// mount shows.
uint32_t HierarchyLimit(const std::string& root, const CpuHierarchy& hierarchy) {
  // The group's path below the mount point: the mount's own top taken off. A group
  // outside what the mount shows (a path through "..", as a cgroup namespace may
  // give) leaves the mount point's own limit as the one that can be read.
  std::string below = hierarchy.group;
  const std::string& top = hierarchy.mountRoot;
  if (top != "/") {
    const bool inside =
        below.compare(0, top.size(), top) == 0 && (below.size() == top.size() || below[top.size()] == '/');
    below = inside ? below.substr(top.size()) : "";
  }
  if (below.find("/..") != std::string::npos) below.clear();
  while (!below.empty() && below.back() == '/') below.pop_back();
  uint32_t tightest = 0;
  for (;;) {
    const uint32_t limit = GroupLimit(root + hierarchy.mountPoint + below, hierarchy.v2);
    if (limit != 0 && (tightest == 0 || limit < tightest)) tightest = limit;
    if (below.empty()) break;
    below.resize(below.find_last_of('/'));
  }
  return tightest;
}

#endif

}  // namespace

#if !defined(_WIN32)

uint32_t CgroupCpuLimit(const std::string& rootFolder) {
  std::string root = rootFolder;
  while (!root.empty() && root.back() == '/') root.pop_back();
  // This process's groups: "ID:CONTROLLERS:PATH", ID 0 and no controllers for v2.
  std::string v2Group;
  std::string v1Group;
  bool haveV2 = false;
  bool haveV1 = false;
  {
    std::ifstream groups(root + "/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
      const size_t first = line.find(':');
      const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      if (line.compare(0, first, "0") == 0 && controllers.empty()) {
        v2Group = line.substr(second + 1);
        haveV2 = true;
      } else if (HasWord(controllers, "cpu")) {
        v1Group = line.substr(second + 1);
        haveV1 = true;
      }
    }
  }
  if (!haveV1 && !haveV2) return 0;
  // The mounts of those hierarchies: "ID PARENT MAJ:MIN ROOT POINT OPTIONS [TAGS...] -
  // TYPE SOURCE SUPER-OPTIONS".
  std::vector<CpuHierarchy> hierarchies;
  std::ifstream mounts(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    const std::vector<std::string> fields = Split(line, ' ');
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    const std::string superOptions = dash + 3 < fields.size() ? fields[dash + 3] : "";
    CpuHierarchy hierarchy;
    if (type == "cgroup2" && haveV2) {
      hierarchy.v2 = true;
      hierarchy.group = v2Group;
    } else if (type == "cgroup" && haveV1 && HasWord(superOptions, "cpu")) {
      hierarchy.group = v1Group;
    } else {
      continue;
    }
    hierarchy.mountRoot = Unescaped(fields[3]);
    hierarchy.mountPoint = Unescaped(fields[4]);
    hierarchies.push_back(hierarchy);
  }
  uint32_t tightest = 0;
  for (const CpuHierarchy& hierarchy : hierarchies) {
    const uint32_t limit = HierarchyLimit(root, hierarchy);
    if (limit != 0 && (tightest == 0 || limit < tightest)) tightest = limit;
  }
  return tightest;
}

#endif

uint32_t UsableCpus(uint32_t limit) {
  uint32_t cpus = AffinityCpus();
#if !defined(_WIN32)
  const uint32_t allowed = CgroupCpuLimit("/");
  if (allowed != 0 && allowed < cpus) cpus = allowed;
#endif
  if (cpus > limit) cpus = limit;
  return cpus > 0 ? cpus : 1;
}
