// Local files with Win32 semantics: handles from a table of open records, share
// modes enforced between the process's own handles, the read-only attribute as "no
// write permission bits" (refused even to root), and 32-bit file pointers.
//
// Opening, closing and deleting take the table's lock, so that the sharing checks see
// every open handle. ReadFile, WriteFile and SetFilePointer take no lock: each record
// carries one atomic word (generation, open bit, count of calls using it), and a call
// enters a record by raising the count while the word still names its handle.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "file_attributes.h"
#include "lock_held.h"
#include "plat_internal.h"

namespace {

constexpr uint32_t MAX_FILES = 1024;
constexpr uint32_t SLOT_BITS = 12;  // room for MAX_FILES + 1
constexpr DWORD ALL_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD GENERIC_ALL_ACCESS = 0x10000000u;
constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// A record's state word: its generation in the high half, then the open bit, then the
// number of calls that use its descriptor right now.
constexpr uint64_t OPEN_BIT = 1ull << 31;
constexpr uint64_t USERS_MASK = OPEN_BIT - 1;

struct FileRecord {
  std::atomic<uint64_t> state;
  // Set under the lock before the state word publishes the record; fixed while open.
  int fd;
  bool regular;
  dev_t device;
  ino_t inode;
  DWORD access;  // GENERIC_READ and/or GENERIC_WRITE
  DWORD share;
};

FileRecord Files[MAX_FILES];
std::atomic<int32_t> OpenFiles{0};
Lock FilesLock;

uint32_t GenerationOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }

bool IsOpen(uint64_t state) { return (state & OPEN_BIT) != 0; }

// A handle is (generation, slot + 1) shifted left by two, so it is never 0, never
// INVALID_HANDLE_VALUE, and a stale handle of a reused slot is told apart.
HANDLE MakeHandle(uint32_t slot, uint32_t generation) {
  uintptr_t value = ((static_cast<uintptr_t>(generation) << SLOT_BITS) | (slot + 1)) << 2;
  return reinterpret_cast<HANDLE>(value);
}

// The slot and generation a handle names, or false for a value no handle has.
bool DecodeHandle(HANDLE handle, uint32_t* slot, uint32_t* generation) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & 3u) != 0) return false;
  value >>= 2;
  const uintptr_t slotPart = (value & ((1u << SLOT_BITS) - 1)) - 1;
  const uintptr_t generationPart = value >> SLOT_BITS;
  if (slotPart >= MAX_FILES || generationPart == 0 || generationPart > UINT32_MAX) return false;
  *slot = static_cast<uint32_t>(slotPart);
  *generation = static_cast<uint32_t>(generationPart);
  return true;
}

// What a call needs of an open record while it works on the file.
struct FileUse {
  FileRecord* record;
  int fd;
  DWORD access;
  bool regular;
};

// Enters the record of an open handle: from now until EndUse its descriptor stays open.
bool BeginUse(HANDLE handle, FileUse* use) {
  uint32_t slot = 0;
  uint32_t generation = 0;
  if (DecodeHandle(handle, &slot, &generation)) {
    FileRecord& record = Files[slot];
    uint64_t state = record.state.load(std::memory_order_acquire);
    while (IsOpen(state) && GenerationOf(state) == generation) {
      if (record.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
        use->record = &record;
        use->fd = record.fd;
        use->access = record.access;
        use->regular = record.regular;
        return true;
      }
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// Leaves the record; the last call out of a record closed meanwhile closes the file.
void EndUse(const FileUse& use) {
  const uint64_t after = use.record->state.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (!IsOpen(after) && (after & USERS_MASK) == 0) close(use.fd);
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

bool SameFile(const FileRecord& record, const struct stat& info) {
  return record.regular && record.device == info.st_dev && record.inode == info.st_ino;
}

// Registers an opened file unless a handle of this process refuses the sharing.
// Returns the handle, or NULL with the error in *error.
HANDLE Register(int fd, const struct stat& info, DWORD access, DWORD share, DWORD* error) {
  const bool regular = S_ISREG(info.st_mode);
  HANDLE handle = nullptr;
  LockHeld held(FilesLock);
  int32_t freeSlot = -1;
  bool conflict = false;
  for (uint32_t i = 0; i < MAX_FILES; ++i) {
    const FileRecord& record = Files[i];
    const uint64_t state = record.state.load(std::memory_order_acquire);
    if (IsOpen(state)) {
      if (regular && SameFile(record, info) && SharingConflicts(record.access, record.share, access, share)) {
        conflict = true;
        break;
      }
    } else if ((state & USERS_MASK) == 0 && freeSlot < 0) {
      freeSlot = static_cast<int32_t>(i);
    }
  }
  if (conflict) {
    *error = ERROR_SHARING_VIOLATION;
  } else if (freeSlot < 0) {
    *error = ERROR_TOO_MANY_OPEN_FILES;
  } else {
    FileRecord& record = Files[freeSlot];
    uint32_t generation = GenerationOf(record.state.load(std::memory_order_relaxed)) + 1;
    if (generation == 0) generation = 1;
    record.regular = regular;
    record.fd = fd;
    record.device = info.st_dev;
    record.inode = info.st_ino;
    record.access = access;
    record.share = share;
    record.state.store((static_cast<uint64_t>(generation) << 32) | OPEN_BIT, std::memory_order_release);
    OpenFiles.fetch_add(1, std::memory_order_relaxed);
    handle = MakeHandle(static_cast<uint32_t>(freeSlot), generation);
  }
  return handle;
}

// Ends a handle: it is invalid from now on. Gives the descriptor to close, or -1 when
// a call still uses it (the last such call closes it). False for a handle that is
// not open.
bool TakeHandle(HANDLE handle, int* toClose) {
  *toClose = -1;
  uint32_t slot = 0;
  uint32_t generation = 0;
  if (!DecodeHandle(handle, &slot, &generation)) return false;
  FileRecord& record = Files[slot];
  bool taken = false;
  LockHeld held(FilesLock);
  uint64_t state = record.state.load(std::memory_order_acquire);
  while (IsOpen(state) && GenerationOf(state) == generation) {
    if (record.state.compare_exchange_weak(state, state & ~OPEN_BIT, std::memory_order_acq_rel)) {
      taken = true;
      if ((state & USERS_MASK) == 0) *toClose = record.fd;
      OpenFiles.fetch_sub(1, std::memory_order_relaxed);
      break;
    }
  }
  return taken;
}

bool ReadOnlyMode(mode_t mode) { return (mode & WRITE_BITS) == 0; }

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The sharing check for DeleteFileA: a handle of this process that reads or writes
// without FILE_SHARE_DELETE keeps its file from being deleted. Runs the unlink under
// the table's lock so no open of this process slips in between.
int UnlinkUnlessOpen(const char* path, const struct stat& info, DWORD* error) {
  int result = 0;
  LockHeld held(FilesLock);
  for (const FileRecord& record : Files) {
    if (IsOpen(record.state.load(std::memory_order_acquire)) && SameFile(record, info) &&
        record.access != 0 && (record.share & FILE_SHARE_DELETE) == 0) {
      *error = ERROR_SHARING_VIOLATION;
      result = -1;
      break;
    }
  }
  if (result == 0 && unlink(path) != 0) {
    *error = PlatErrorFromErrno(errno, path);
    result = -1;
  }
  return result;
}

// Gives a file this call made its attributes: the hidden and system bits first, while
// the file is still writable by its owner, then the read-only one.
void GiveAttributes(int fd, const struct stat& info, DWORD attributes) {
  PlatHoldAttributes(fd, attributes);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) fchmod(fd, info.st_mode & ~WRITE_BITS & 07777);
}

}  // namespace

int32_t PlatFilesOpenCount(void) { return OpenFiles.load(std::memory_order_relaxed); }

PLAT_API HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD attributes, HANDLE templateFile) {
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_CREATE, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  char path[PLAT_PATH_SIZE];
  error = PlatLocalPath(name, path, sizeof path);
  if (error == ERROR_SUCCESS && (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)) {
    error = ERROR_INVALID_PARAMETER;
  }
  DWORD wanted = 0;
  if ((access & (GENERIC_READ | GENERIC_ALL_ACCESS)) != 0) wanted |= GENERIC_READ;
  if ((access & (GENERIC_WRITE | GENERIC_ALL_ACCESS)) != 0) wanted |= GENERIC_WRITE;
  const bool reading = (wanted & GENERIC_READ) != 0;
  const bool writing = (wanted & GENERIC_WRITE) != 0;
  // Truncation needs write access.
  if (error == ERROR_SUCCESS && disposition == TRUNCATE_EXISTING && !writing) error = ERROR_INVALID_PARAMETER;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Bits beyond the three share flags mean nothing to the sharing rule.
  share &= ALL_SHARE;
  const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // The descriptor may write when the file must be emptied even for a read-only
  // handle; the handle's own access is what ReadFile and WriteFile check.
  const int mode = (writing || truncates) ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  // O_NONBLOCK keeps the open of a FIFO from waiting; it is cleared below.
  const int flags = mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // A new file starts writable by its owner, so that it can take the hidden and system
  // attributes; GiveAttributes makes it read-only afterwards when that is asked for.
  const mode_t createMode = 0666;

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
    const int fdFlags = fcntl(fd, F_GETFL);
    if (fdFlags < 0 || fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0) error = PlatErrorFromErrno(errno, path);
  }
  HANDLE handle = nullptr;
  if (error == ERROR_SUCCESS) handle = Register(fd, info, wanted, share, &error);
  if (handle == nullptr) {
    close(fd);
    if (created) unlink(path);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }

  if (!created && truncates && ftruncate(fd, 0) != 0) {
    const int failure = errno;
    int toClose = -1;
    if (TakeHandle(handle, &toClose) && toClose >= 0) close(toClose);
    PlatSetErrno(failure, path);
    return INVALID_HANDLE_VALUE;
  }
  // An existing file keeps its own attributes.
  if (created) GiveAttributes(fd, info, attributes);
  // Success sets the last error: CREATE_ALWAYS and OPEN_ALWAYS report whether they
  // found the file there, every other disposition clears it.
  const bool foundIt = !created && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(foundIt ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Enters an open handle for a read or a write. False, with the last error set, for an
// overlapped request or a handle that is not open; otherwise *error is what the
// transfer reports without moving a byte (the access is not granted, no buffer was
// given) or ERROR_SUCCESS, and the caller ends with EndTransfer.
static bool BeginTransfer(HANDLE file, LPOVERLAPPED overlapped, DWORD access, bool noBuffer,
                          DWORD noBufferError, FileUse* use, DWORD* error) {
  if (overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!BeginUse(file, use)) return false;
  *error = ERROR_SUCCESS;
  if ((use->access & access) == 0) {
    *error = ERROR_ACCESS_DENIED;
  } else if (noBuffer) {
    *error = noBufferError;
  }
  return true;
}

// Leaves the handle a read or write entered and reports its outcome: the bytes moved
// are reported even when the transfer then failed.
static BOOL EndTransfer(const FileUse& use, LPDWORD done, DWORD moved, DWORD error, int failure) {
  EndUse(use);
  if (done != nullptr) *done = moved;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (failure != 0) {
    PlatSetErrno(failure, nullptr);
    return FALSE;
  }
  return TRUE;
}

PLAT_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  if (done != nullptr) *done = 0;
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_READ, &error)) {
    SetLastError(error);
    return FALSE;
  }
  FileUse use;
  if (!BeginTransfer(file, overlapped, GENERIC_READ, buffer == nullptr && count != 0, ERROR_NOACCESS,
                     &use, &error))
    return FALSE;
  DWORD got = 0;
  int failure = 0;
  while (error == ERROR_SUCCESS && got < count) {
    const ssize_t n = read(use.fd, static_cast<char*>(buffer) + got, count - got);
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
  return EndTransfer(use, done, got, error, failure);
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
  FileUse use;
  if (!BeginTransfer(file, overlapped, GENERIC_WRITE, bytes == nullptr && count != 0,
                     ERROR_INVALID_USER_BUFFER, &use, &error))
    return FALSE;
  DWORD put = 0;
  int failure = 0;
  while (error == ERROR_SUCCESS && put < count) {
    const ssize_t n = write(use.fd, static_cast<const char*>(bytes) + put, count - put);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    put += static_cast<DWORD>(n);
  }
  return EndTransfer(use, done, put, error, failure);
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
    const uint64_t combined = (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                              static_cast<uint32_t>(distance);
    memcpy(&move, &combined, sizeof move);
  }
  int64_t origin = 0;
  error = ERROR_SUCCESS;
  if (method == FILE_CURRENT) {
    const off_t current = lseek(use.fd, 0, SEEK_CUR);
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
  const DWORD low = static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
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
  // The all-bits value is also the current process's pseudo handle, which closes
  // without effect.
  if (handle == INVALID_HANDLE_VALUE) return TRUE;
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

PLAT_API BOOL DeleteFileA(LPCSTR name) {
  DWORD error = 0;
  if (PlatFaultFileOp(PLAT_OP_DELETE, &error)) {
    SetLastError(error);
    return FALSE;
  }
  char path[PLAT_PATH_SIZE];
  error = PlatLocalPath(name, path, sizeof path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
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

PLAT_API DWORD GetFileAttributesA(LPCSTR name) {
  char path[PLAT_PATH_SIZE];
  const DWORD error = PlatLocalPath(name, path, sizeof path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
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
