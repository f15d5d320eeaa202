// The cgroup CPU limit as the kernel's files give it, read from folders laid out as
// /proc and /sys/fs/cgroup are: cgroup v2 and v1, a group below others that limit it
// more or less, a mount that shows only part of its hierarchy, a process outside
// what its mount shows, and a mount point with a space in it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "usable_cpus.h"

namespace fs = std::filesystem;

namespace {

// Builds a small imitation of the kernel's files for each case under a temporary folder and asks
// CgroupCpuLimit for the limit it finds there. The group path from proc/self/cgroup and the mount
// from proc/self/mountinfo together decide which limit files count. The answer is in whole CPUs,
// with 0 meaning no limit.
struct CgroupCase {
  const char* what;
  const char* groups;     // proc/self/cgroup
  const char* mounts;     // proc/self/mountinfo
  std::map<std::string, std::string> files;  // path under the root: first line
  uint32_t expected;
};

// The fourth field is the part of the hierarchy the mount shows, the fifth where it is mounted,
// and the type follows the lone dash.
const char V2_MOUNT[] = "30 24 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char HYBRID_MOUNTS[] =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "46 36 0:41 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

TEST(UsableCpus, CgroupLimitFromTheKernelsFiles) {
  // A limit is quota over period, rounded up: 250000 / 100000 is 2.5 and gives 3. Some cases hold
  // a decoy: with /kube/pod mounted, the group /kube/pod/ctr is read at ctr, giving 3, while the
  // file at the full path would give 1.
  const CgroupCase cases[] = {
      {"v2, no limit anywhere", "0::/user.slice/session-1.scope\n", V2_MOUNT,
       {{"sys/fs/cgroup/user.slice/session-1.scope/cpu.max", "max 100000"},
        {"sys/fs/cgroup/user.slice/cpu.max", "max 100000"}},
       0},
      {"v2, a parent's limit rounded up", "0::/a/b\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/b/cpu.max", "max 100000"}, {"sys/fs/cgroup/a/cpu.max", "250000 100000"}},
       3},
      {"v2, the tighter of the group's and its parent's", "0::/a/b\n", V2_MOUNT,
       {{"sys/fs/cgroup/a/b/cpu.max", "200000 100000"}, {"sys/fs/cgroup/a/cpu.max", "400000 100000"}},
       2},
      {"v2, half a CPU is one", "0::/job\n", V2_MOUNT, {{"sys/fs/cgroup/job/cpu.max", "50000 100000"}}, 1},
      {"v2, a mount showing part of the hierarchy", "0::/kube/pod/ctr\n",
       "30 24 0:26 /kube/pod /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/ctr/cpu.max", "300000 100000"}, {"sys/fs/cgroup/kube/pod/ctr/cpu.max", "100000 100000"}},
       3},
      {"v2, a group outside what the mount shows: the mount point's own", "0::/../../other\n", V2_MOUNT,
       {{"sys/fs/cgroup/cpu.max", "400000 100000"}},
       4},
      {"v1 beside a v2 mount without the CPU controller", "5:cpuset:/\n4:cpu,cpuacct:/slurm/job1\n0::/\n",
       HYBRID_MOUNTS,
       {{"sys/fs/cgroup/cpu,cpuacct/slurm/job1/cpu.cfs_quota_us", "200000"},
        {"sys/fs/cgroup/cpu,cpuacct/slurm/job1/cpu.cfs_period_us", "100000"},
        {"sys/fs/cgroup/cpu,cpuacct/slurm/cpu.cfs_quota_us", "-1"},
        {"sys/fs/cgroup/cpu,cpuacct/slurm/cpu.cfs_period_us", "100000"}},
       2},
      {"v1, no quota", "4:cpu,cpuacct:/\n0::/\n", HYBRID_MOUNTS,
       {{"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000"}},
       0},
      {"a mount point with a space", "0::/g\n", "30 24 0:26 / /cg\\040roups rw - cgroup2 cgroup2 rw\n",
       {{"cg roups/g/cpu.max", "100000 50000"}},
       2},
      {"v2, a limit in the cgroup file but no mount of it", "0::/g\n", "", {{"sys/fs/cgroup/g/cpu.max", "1 1"}}, 0},
      {"no cgroups at all", "", "", {}, 0},
  };
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/viv-cgroup-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  int number = 0;
  for (const CgroupCase& c : cases) {
    // A root of its own for each case keeps limit files from leaking into the next.
    const fs::path root = fs::path(folder) / std::to_string(number++);
    std::map<std::string, std::string> files = c.files;
    files["proc/self/cgroup"] = c.groups;
    files["proc/self/mountinfo"] = c.mounts;
    for (const auto& file : files) {
      fs::create_directories((root / file.first).parent_path());
      // Adds the newline the kernel's files end with, unless the text has one or is empty. The
      // temporary stream closes at the end of the statement, so the file is complete before it is
      // read.
      std::ofstream(root / file.first) << file.second << (file.second.empty() || file.second.back() == '\n' ? "" : "\n");
    }
    EXPECT_EQ(CgroupCpuLimit(root.string()), c.expected) << c.what;
    // A doubled slash in the joined paths must not change the answer.
    EXPECT_EQ(CgroupCpuLimit(root.string() + "/"), c.expected) << c.what << ", the root given with a slash";
  }
  fs::remove_all(folder);
}

}  // namespace
