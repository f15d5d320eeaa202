// Local files with Win32 semantics: handles from a registry of open records, share
// modes enforced between the process's own handles, the read-only attribute as "no
// write permission bits" (refused even to root), and 32-bit file pointers.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_attributes.h"
#include "plat_internal.h"

namespace {

constexpr uint32_t kMaxFiles = 1024;
constexpr uint32_t kSlotBits = 12;  // room for kMaxFiles + 1
constexpr DWORD kAllShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kGenericAll = 0x10000000u;

struct FileRecord {
  bool open;          // the handle is valid
  bool closePending;  // closed while a call was still using fd
  bool regular;
  uint32_t busy;      // calls using fd right now
  uint32_t generation;
  int fd;
  dev_t device;
  ino_t inode;
  DWORD access;  // GENERIC_READ and/or GENERIC_WRITE
  DWORD share;
};

FileRecord g_files[kMaxFiles];
int32_t g_openFiles = 0;
pthread_mutex_t g_filesLock = PTHREAD_MUTEX_INITIALIZER;

// A handle is (generation, slot + 1) shifted left by two, so it is never 0, never
// INVALID_HANDLE_VALUE, and a stale handle of a reused slot is told apart.
HANDLE MakeHandle(uint32_t slot, uint32_t generation) {
  uintptr_t value = ((static_cast<uintptr_t>(generation) << kSlotBits) | (slot + 1)) << 2;
  return reinterpret_cast<HANDLE>(value);
}

// The slot of a valid open handle, or -1. Called with the lock held.
int32_t SlotOf(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & 3u) != 0) return -1;
  value >>= 2;
  uintptr_t slot = (value & ((1u << kSlotBits) - 1)) - 1;
  uintptr_t generation = value >> kSlotBits;
  if (slot >= kMaxFiles) return -1;
  const FileRecord& record = g_files[slot];
  if (!record.open || generation == 0 || record.generation != generation) return -1;
  return static_cast<int32_t>(slot);
}

// What a call needs of an open record while it works on the file without the lock.
struct FileUse {
  uint32_t slot;
  int fd;
  DWORD access;
  bool regular;
};

bool BeginUse(HANDLE handle, FileUse* use) {
  pthread_mutex_lock(&g_filesLock);
  int32_t slot = SlotOf(handle);
  if (slot >= 0) {
    FileRecord& record = g_files[slot];
    ++record.busy;
    use->slot = static_cast<uint32_t>(slot);
    use->fd = record.fd;
    use->access = record.access;
    use->regular = record.regular;
  }
  pthread_mutex_unlock(&g_filesLock);
  if (slot < 0) SetLastError(ERROR_INVALID_HANDLE);
  return slot >= 0;
}

void EndUse(const FileUse& use) {
  int toClose = -1;
  pthread_mutex_lock(&g_filesLock);
  FileRecord& record = g_files[use.slot];
  if (--record.busy == 0 && record.closePending) {
    toClose = record.fd;
    record.fd = -1;
    record.closePending = false;
  }
  pthread_mutex_unlock(&g_filesLock);
  if (toClose >= 0) close(toClose);
}

// Win32's sharing rule, checked both ways between an open handle and a new request.
// A handle that neither reads nor writes takes part on neither side.
bool SharingConflicts(DWORD heldAccess, DWORD heldShare, DWORD access, DWORD share) {
  if (heldAccess == 0 || access == 0) return false;
  if ((access & GENERIC_READ) != 0 && (heldShare & FILE_SHARE_READ) == 0) return true;
  if ((access & GENERIC_WRITE) != 0 && (heldShare & FILE_SHARE_WRITE) == 0) return true;
  if ((heldAccess & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) return true;
  if ((heldAccess & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0) return true;
  return false;
}

// Registers an opened file unless a handle of this process refuses the sharing.
// Returns the handle, or NULL with the error in *error.
HANDLE Register(int fd, const struct stat& info, DWORD access, DWORD share, DWORD* error) {
  bool regular = S_ISREG(info.st_mode);
  HANDLE handle = nullptr;
  pthread_mutex_lock(&g_filesLock);
  int32_t freeSlot = -1;
  bool conflict = false;
  for (uint32_t i = 0; i < kMaxFiles; ++i) {
    const FileRecord& record = g_files[i];
    if (record.open) {
      if (regular && record.regular && record.device == info.st_dev && record.inode == info.st_ino &&
          SharingConflicts(record.access, record.share, access, share)) {
        conflict = true;
        break;
      }
    } else if (record.busy == 0 && !record.closePending && freeSlot < 0) {
      freeSlot = static_cast<int32_t>(i);
    }
  }
  if (conflict) {
    *error = ERROR_SHARING_VIOLATION;
  } else if (freeSlot < 0) {
    *error = ERROR_TOO_MANY_OPEN_FILES;
  } else {
    FileRecord& record = g_files[freeSlot];
    uint32_t generation = record.generation + 1;
    if (generation == 0) generation = 1;
    record.open = true;
    record.closePending = false;
    record.regular = regular;
    record.busy = 0;
    record.generation = generation;
    record.fd = fd;
    record.device = info.st_dev;
    record.inode = info.st_ino;
    record.access = access;
    record.share = share;
    ++g_openFiles;
    handle = MakeHandle(static_cast<uint32_t>(freeSlot), generation);
  }
  pthread_mutex_unlock(&g_filesLock);
  return handle;
}

// Ends a handle: it is invalid from now on. Gives the descriptor to close, or -1
// when a call still uses it (the last such call closes it). False for a handle
// that is not open.
bool TakeHandle(HANDLE handle, int* toClose) {
  *toClose = -1;
  pthread_mutex_lock(&g_filesLock);
  int32_t slot = SlotOf(handle);
  if (slot >= 0) {
    FileRecord& record = g_files[slot];
    record.open = false;
    --g_openFiles;
    if (record.busy == 0) {
      *toClose = record.fd;
      record.fd = -1;
    } else {
      record.closePending = true;
    }
  }
  pthread_mutex_unlock(&g_filesLock);
  return slot >= 0;
}

bool ReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Checks a path as Win32's ANSI file functions do: present, not empty, shorter
// than MAX_PATH.
bool CheckPath(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (path[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (strnlen(path, MAX_PATH) >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The sharing check for DeleteFileA: a handle of this process without
// FILE_SHARE_DELETE keeps its file from being deleted. Runs the unlink under the
// registry lock so no open of this process slips in between.
int UnlinkUnlessOpen(const char* path, const struct stat& info, DWORD* error) {
  int result = 0;
  pthread_mutex_lock(&g_filesLock);
  for (const FileRecord& record : g_files) {
    if (record.open && record.regular && record.device == info.st_dev &&
        record.inode == info.st_ino && (record.share & FILE_SHARE_DELETE) == 0) {
      *error = ERROR_SHARING_VIOLATION;
      result = -1;
      break;
    }
  }
  if (result == 0 && unlink(path) != 0) {
    *error = PlatErrorFromErrno(errno, path);
    result = -1;
  }
  pthread_mutex_unlock(&g_filesLock);
  return result;
}

}  // namespace

int32_t PlatFilesOpenCount(void) {
  pthread_mutex_lock(&g_filesLock);
  int32_t count = g_openFiles;
  pthread_mutex_unlock(&g_filesLock);
  return count;
}

PLAT_API HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD attributes, HANDLE templateFile) {
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_CREATE, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (!CheckPath(path)) return INVALID_HANDLE_VALUE;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || (share & ~kAllShare) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD wanted = 0;
  if ((access & (GENERIC_READ | kGenericAll)) != 0) wanted |= GENERIC_READ;
  if ((access & (GENERIC_WRITE | kGenericAll)) != 0) wanted |= GENERIC_WRITE;
  bool reading = (wanted & GENERIC_READ) != 0;
  bool writing = (wanted & GENERIC_WRITE) != 0;
  if (disposition == TRUNCATE_EXISTING && !writing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // The descriptor may write when the file must be emptied even for a read-only
  // handle; the handle's own access is what ReadFile and WriteFile check.
  int mode = (writing || truncates) ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  // O_NONBLOCK keeps the open of a FIFO from waiting; it is cleared below.
  int flags = mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  mode_t createMode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;

  int fd = -1;
  bool created = false;
  if (disposition == CREATE_NEW) {
    fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, createMode);
    created = fd >= 0;
  } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    fd = OpenRetrying(path, flags, 0);
  } else {
    // CREATE_ALWAYS and OPEN_ALWAYS: open what is there, else create it; a file
    // appearing in between is opened on the next round.
    for (int round = 0; round < 3 && fd < 0; ++round) {
      fd = OpenRetrying(path, flags, 0);
      if (fd >= 0 || errno != ENOENT) break;
      fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, createMode);
      created = fd >= 0;
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    PlatSetErrno(errno, path);
    return INVALID_HANDLE_VALUE;
  }

  struct stat info;
  error = ERROR_SUCCESS;
  if (fstat(fd, &info) != 0) {
    error = PlatErrorFromErrno(errno, path);
  } else if (S_ISDIR(info.st_mode)) {
    error = ERROR_ACCESS_DENIED;
  } else if (!created && ReadOnlyMode(info.st_mode) && (writing || truncates)) {
    // The read-only attribute refuses writing to everyone, root included.
    error = ERROR_ACCESS_DENIED;
  } else if (!created && disposition == CREATE_ALWAYS &&
             (PlatHeldAttributes(fd) & ~attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
    // Replacing a hidden or system file needs those attributes asked for again.
    error = ERROR_ACCESS_DENIED;
  } else {
    int fdFlags = fcntl(fd, F_GETFL);
    if (fdFlags < 0 || fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0) {
      error = PlatErrorFromErrno(errno, path);
    }
  }
  HANDLE handle = nullptr;
  if (error == ERROR_SUCCESS) handle = Register(fd, info, wanted, share, &error);
  if (handle == nullptr) {
    close(fd);
    if (created) unlink(path);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }

  bool existed = !created;
  if (existed && truncates && ftruncate(fd, 0) != 0) {
    int failure = errno;
    int toClose = -1;
    if (TakeHandle(handle, &toClose) && toClose >= 0) close(toClose);
    PlatSetErrno(failure, path);
    return INVALID_HANDLE_VALUE;
  }
  if (created || disposition == CREATE_ALWAYS) {
    if (existed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      fchmod(fd, info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    }
    PlatHoldAttributes(fd, attributes);
  }
  // Win32 reports whether CREATE_ALWAYS and OPEN_ALWAYS found the file there.
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  }
  return handle;
}

PLAT_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (done != nullptr) *done = 0;
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_READ, &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FileUse use;
  if (!BeginUse(file, &use)) return FALSE;
  if ((use.access & GENERIC_READ) == 0) {
    EndUse(use);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD got = 0;
  int failure = 0;
  while (got < count) {
    ssize_t n = read(use.fd, static_cast<char*>(buffer) + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<DWORD>(n);
    // A pipe or device hands over what it has; only a disk file is read to the count.
    if (!use.regular) break;
  }
  EndUse(use);
  if (done != nullptr) *done = got;
  if (failure != 0) {
    PlatSetErrno(failure, nullptr);
    return FALSE;
  }
  return TRUE;
}

PLAT_API BOOL WriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (done != nullptr) *done = 0;
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_WRITE, &error)) {
    if (error != 0) {
      SetLastError(error);
      return FALSE;
    }
    count /= 2;  // the short write a test asked for
  }
  if (overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FileUse use;
  if (!BeginUse(file, &use)) return FALSE;
  if ((use.access & GENERIC_WRITE) == 0) {
    EndUse(use);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD put = 0;
  int failure = 0;
  while (put < count) {
    ssize_t n = write(use.fd, static_cast<const char*>(bytes) + put, count - put);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    put += static_cast<DWORD>(n);
  }
  EndUse(use);
  if (done != nullptr) *done = put;
  if (failure != 0) {
    PlatSetErrno(failure, nullptr);
    return FALSE;
  }
  return TRUE;
}

PLAT_API DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_SEEK, &error)) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  FileUse use;
  if (!BeginUse(file, &use)) return INVALID_SET_FILE_POINTER;
  // With a high part the distance is 64-bit; without one it is the signed 32-bit value.
  int64_t move = distance;
  if (distanceHigh != nullptr) {
    uint64_t combined = (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                        static_cast<uint32_t>(distance);
    memcpy(&move, &combined, sizeof move);
  }
  int64_t origin = 0;
  error = ERROR_SUCCESS;
  if (method == FILE_CURRENT) {
    off_t current = lseek(use.fd, 0, SEEK_CUR);
    if (current < 0) error = PlatErrorFromErrno(errno, nullptr);
    origin = current;
  } else if (method == FILE_END) {
    struct stat info;
    if (fstat(use.fd, &info) != 0) error = PlatErrorFromErrno(errno, nullptr);
    origin = info.st_size;
  } else if (method != FILE_BEGIN) {
    error = ERROR_INVALID_PARAMETER;
  }
  int64_t target = 0;
  if (error == ERROR_SUCCESS) {
    if (__builtin_add_overflow(origin, move, &target)) {
      error = ERROR_INVALID_PARAMETER;
    } else if (target < 0) {
      error = ERROR_NEGATIVE_SEEK;
    } else if (distanceHigh == nullptr && target > static_cast<int64_t>(UINT32_MAX)) {
      // Without a high part the new position must fit in 32 bits.
      error = ERROR_INVALID_PARAMETER;
    } else if (lseek(use.fd, static_cast<off_t>(target), SEEK_SET) < 0) {
      error = PlatErrorFromErrno(errno, nullptr);
    }
  }
  EndUse(use);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  DWORD low = static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
  // A position whose low part looks like the failure value is told apart by error 0.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

PLAT_API BOOL CloseHandle(HANDLE handle) {
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_CLOSE, &error)) {
    SetLastError(error);
    return FALSE;
  }
  int toClose = -1;
  if (!TakeHandle(handle, &toClose)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is gone whatever close reports; a failure (data not written back)
  // is still reported.
  if (toClose >= 0 && close(toClose) != 0 && errno != EINTR) {
    PlatSetErrno(errno, nullptr);
    return FALSE;
  }
  if (PlatFaultFileOp(PLAT_OP_CLOSE_LATE, &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

PLAT_API BOOL DeleteFileA(LPCSTR path) {
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_DELETE, &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (!CheckPath(path)) return FALSE;
  struct stat info;
  if (lstat(path, &info) != 0) {
    PlatSetErrno(errno, path);
    return FALSE;
  }
  // Folders are not files, and a read-only file cannot be deleted on Win32.
  if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && ReadOnlyMode(info.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (UnlinkUnlessOpen(path, info, &error) != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

PLAT_API DWORD GetFileAttributesA(LPCSTR path) {
  if (!CheckPath(path)) return INVALID_FILE_ATTRIBUTES;
  struct stat info;
  if (stat(path, &info) != 0) {
    PlatSetErrno(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(info.st_mode)) {
    return FILE_ATTRIBUTE_DIRECTORY | (ReadOnlyMode(info.st_mode) ? FILE_ATTRIBUTE_READONLY : 0);
  }
  // Files carry the archive attribute, as Win32 gives every file it creates.
  DWORD result = FILE_ATTRIBUTE_ARCHIVE | PlatHeldAttributesOfPath(path);
  if (ReadOnlyMode(info.st_mode)) result |= FILE_ATTRIBUTE_READONLY;
  return result;
}

// The open file behind a handle, as fstat sees it, for GetFileInformationByHandle.
bool PlatFileStat(HANDLE file, struct stat* info) {
  FileUse use;
  if (!BeginUse(file, &use)) return false;
  const bool done = fstat(use.fd, info) == 0;
  if (!done) PlatSetErrno(errno, nullptr);
  EndUse(use);
  return done;
}
