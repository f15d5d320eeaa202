// A run's locks on its manifest and its output folder.
#include "run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "system.h"
#include "viv_errors.h"

namespace {

// Who takes a lock: "process PID on HOST since TIME" (UTC).
std::string Holder() {
  char since[32] = "";
  const time_t now = time(nullptr);
  struct tm utc;
#if defined(_WIN32)
  const bool known = gmtime_s(&utc, &now) == 0;
  const unsigned long pid = static_cast<unsigned long>(GetCurrentProcessId());
#else
  const bool known = gmtime_r(&now, &utc) != nullptr;
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  if (known) strftime(since, sizeof since, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "process " + std::to_string(pid) + " on " + HostName() + " since " + since;
}

#if defined(_WIN32)
// The range locked: one byte far past anything a manifest or a lock file holds, so
// that the lock (which Win32 enforces on reads and writes) never stands in the way of
// the data.
const DWORD LOCK_AT_HIGH = 0x40000000;

bool LockHandle(HANDLE handle) {
  OVERLAPPED at = {};
  at.OffsetHigh = LOCK_AT_HIGH;
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}
#else
// A write lock on the whole file, without waiting; *holder the process that has it
// when another one does (0 when the system does not say).
bool LockDescriptor(int fd, long* holder) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) == 0) return true;
  const int error = errno;
  *holder = 0;
  struct flock asked = {};
  asked.l_type = F_WRLCK;
  asked.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK) *holder = static_cast<long>(asked.l_pid);
  errno = error;
  return false;
}
#endif

}  // namespace

bool LockManifest(FILE* file, const std::string& path, Failure* failure) {
#if defined(_WIN32)
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle != INVALID_HANDLE_VALUE && LockHandle(handle)) return true;
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING)
    return Fail(failure, path, ERR_LOCKED, "the manifest is held by another run that is still going");
  return Fail(failure, path, ERR_LOCKED,
              "cannot lock the manifest: system error " + std::to_string(GetLastError()));
#else
  long holder = 0;
  if (LockDescriptor(fileno(file), &holder)) return true;
  if (errno == EAGAIN || errno == EACCES)
    return Fail(failure, path, ERR_LOCKED,
                "the manifest is held by another run that is still going" +
                    (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
  return Fail(failure, path, ERR_LOCKED, std::string("cannot lock the manifest: ") + strerror(errno));
#endif
}

FolderLock::~FolderLock() {
#if defined(_WIN32)
  if (handle_ == nullptr) return;
  // Deleted through its handle while still locked; a run that opens it meanwhile is
  // refused the delete-pending file and tries again.
  FILE_DISPOSITION_INFO dispose = {TRUE};
  SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileDispositionInfo, &dispose, sizeof dispose);
  CloseHandle(static_cast<HANDLE>(handle_));
#else
  if (fd_ < 0) return;
  // Removed while still locked, and only while the name still leads to this file.
  struct stat mine, named;
  if (fstat(fd_, &mine) == 0 && fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
    unlinkat(folder_, name_.c_str(), 0);
  close(fd_);
  close(folder_);
#endif
}

bool FolderLock::Take(const FolderHandle& folder, uint32_t shardIndex, uint32_t shardCount, Failure* failure) {
  const std::string name =
      shardCount == 1 ? ".cmptool-run.lock"
                       : ".cmptool-run-" + std::to_string(shardIndex) + "-of-" + std::to_string(shardCount) + ".lock";
  const std::string path = folder.Inside(name);
  const std::string what =
      shardCount == 1 ? std::string("this folder")
                       : "shard " + std::to_string(shardIndex) + "/" + std::to_string(shardCount) + " of this folder";
  const std::string holder = Holder() + "\n";
  char held[256] = {};
#if defined(_WIN32)
  // A reparse point at the name is opened as itself and refused, never followed.
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // A file its last holder is deleting refuses every open until it has gone.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED) break;
    if (handle == INVALID_HANDLE_VALUE) Sleep(10);
  }
  if (handle == INVALID_HANDLE_VALUE)
    return Fail(failure, path, ERR_LOCKED,
                "cannot make the run's lock file: system error " + std::to_string(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return Fail(failure, path, ERR_LOCKED, "is not a regular file; the run's lock cannot be taken");
  }
  const bool locked = LockHandle(handle);
  FILE_STANDARD_INFO standing = {};
  if (locked && GetFileInformationByHandleEx(handle, FileStandardInfo, &standing, sizeof standing) &&
      standing.DeletePending) {
    // Its last holder removed it as this run took it: the name's next file is the lock.
    CloseHandle(handle);
    return Take(folder, shardIndex, shardCount, failure);
  }
  if (!locked) {
    const DWORD error = GetLastError();
    DWORD got = 0;
    ReadFile(handle, held, sizeof held - 1, &got, nullptr);
    CloseHandle(handle);
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
      return Fail(failure, path, ERR_LOCKED, "cannot lock the folder: system error " + std::to_string(error));
  } else {
    DWORD put = 0;
    SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
    WriteFile(handle, holder.data(), static_cast<DWORD>(holder.size()), &put, nullptr);
    SetEndOfFile(handle);
    handle_ = handle;
    return true;
  }
#else
  // Only a regular file, never through a link, never blocking on a FIFO; taken again
  // when the file locked is no longer the one the name leads to (its holder removed it).
  int fd = -1;
  long pid = 0;
  for (int attempt = 0;; ++attempt) {
    fd = openat(folder.Descriptor(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int error = errno;
      return Fail(failure, path, ERR_LOCKED, std::string("cannot make the run's lock file: ") + strerror(error));
    }
    struct stat status, named;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      return Fail(failure, path, ERR_LOCKED, "is not a regular file; the run's lock cannot be taken");
    }
    if (!LockDescriptor(fd, &pid)) break;
    if (fstatat(folder.Descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
      close(fd);
      if (attempt < 100) continue;
      return Fail(failure, path, ERR_LOCKED, "the run's lock file keeps changing; the lock cannot be taken");
    }
    // Without its note the lock still holds; a run refused is then told the process alone.
    const bool noted =
        ftruncate(fd, 0) == 0 && pwrite(fd, holder.data(), holder.size(), 0) == static_cast<ssize_t>(holder.size());
    (void)noted;
    folder_ = fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
      const int error = errno;
      close(fd);
      return Fail(failure, path, ERR_LOCKED, std::string("cannot hold the folder's lock: ") + strerror(error));
    }
    fd_ = fd;
    name_ = name;
    return true;
  }
  const int error = errno;
  const ssize_t got = pread(fd, held, sizeof held - 1, 0);
  close(fd);
  if (error != EAGAIN && error != EACCES)
    return Fail(failure, path, ERR_LOCKED, std::string("cannot lock the folder: ") + strerror(error));
  if (got <= 0 && pid > 0) snprintf(held, sizeof held, "process %ld", pid);
#endif
  std::string by = held;
  while (!by.empty() && (by.back() == '\n' || by.back() == '\r')) by.pop_back();
  return Fail(failure, folder.Path(), ERR_LOCKED,
              "another run (" + (by.empty() ? std::string("one whose process the system does not name") : by) +
                  ") is converting into " + what + "; it holds " + name);
}
