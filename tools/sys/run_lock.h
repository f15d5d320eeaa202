// The locks a convert run holds for its whole life, so that two runs never convert
// the same pages at once (a job requeued while its first try still runs): one on its
// manifest file, one on its output folder for its shard. They are advisory record
// locks (Win32: a byte range far past the data, which the file's readers and writers
// never touch), so they go with the process however it ends, and they hold across
// the machines that share a folder where the file system carries locks (NFS).
#pragma once

#include <stdio.h>

#include <string>

#include "fs.h"
#include "basics.h"

// Locks the manifest open at file, named path, for this process. False with failure
// set when another run holds it (naming that run where the system tells) or the lock
// cannot be taken.
bool LockManifest(FILE* file, const std::string& path, Failure* failure);

// The output folder's lock for shard (1/1 for none): the file .cmptool-run.lock, or
// .cmptool-run-K-of-N.lock, in folder, holding which run has it ("process PID on HOST
// since TIME"), made when the run takes it and removed, still locked, when the run
// ends (a killed run leaves it, and the next run takes it over). A run that took the
// lock of a file its holder had just removed sees that the name no longer leads to
// it and takes the name's new file instead, so two runs never both hold one name.
// Runs of different shards take different files: shards of one N never overlap, and
// runs of different N that overlap are the user's choice.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // The lock file is made and opened by its name relative to folder's descriptor
  // (Win32: inside the folder's name, a reparse point at the lock's name refused); a
  // link there is never followed. False with failure set when another run holds the folder
  // for this shard (its failure names that run) or the lock cannot be taken.
  bool Take(const FolderHandle& folder, uint32_t shardIndex, uint32_t shardCount, Failure* failure);

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  int folder_ = -1;   // the folder's descriptor, duplicated: the name is removed in it
  std::string name_;
#endif
};
