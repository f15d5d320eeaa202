// Positioned reads and a second stream over a written file: pread and
// /proc/self/fd on POSIX systems; on Windows ReadFile at an offset, with the
// descriptor's position put back, and ReOpenFile.
#include "read_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <string>
#endif

// Reads a file back while the descriptor that wrote it stays open and the caller's. ReadAt suits
// callers that step by offset, as HashDescriptor does until it gets 0; ReadStream suits those that
// need a FILE, and closing that stream leaves fd open.
int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) {
#if defined(_WIN32)
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || count > UINT32_MAX) return -1;
  LARGE_INTEGER zero = {}, was = {};
  // ReadFile moves a synchronous handle's position even when given an offset, so it is saved here.
  if (!SetFilePointerEx(handle, zero, &was, FILE_CURRENT)) return -1;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // A read starting at the end fails with this error and got still 0, which makes it a count of 0,
  // not -1.
  const bool read = ReadFile(handle, buffer, static_cast<DWORD>(count), &got, &at) != 0 ||
                    GetLastError() == ERROR_HANDLE_EOF;
  SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  return read ? static_cast<int64_t>(got) : -1;
#else
  return pread(fd, buffer, count, static_cast<off_t>(offset));
#endif
}

uint64_t DescriptorSize(int fd) {
#if defined(_WIN32)
  struct _stat64 status;
  return _fstat64(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
#else
  struct stat status;
  return fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
#endif
}

StdioFile ReadStream(int fd) {
#if defined(_WIN32)
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Reopened, not duplicated: a duplicate would share fd's position.
  HANDLE own = ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (own == INVALID_HANDLE_VALUE) return nullptr;
  const int ownFd = _open_osfhandle(reinterpret_cast<intptr_t>(own), _O_RDONLY | _O_BINARY);
  if (ownFd < 0) {
    CloseHandle(own);
    return nullptr;
  }
  StdioFile stream(_fdopen(ownFd, "rb"));
  if (stream == nullptr) _close(ownFd);
  return stream;
#else
  // Opening this entry gives a new file description with its own position, which dup would not.
  const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  StdioFile stream(own >= 0 ? fdopen(own, "rb") : nullptr);
  if (stream == nullptr && own >= 0) close(own);
  return stream;
#endif
}
