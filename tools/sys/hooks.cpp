// The test builds' hooks (hooks.h), each driven by an environment variable.
#include "hooks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "stdio_file.h"

namespace {

// Blocks the calling thread for good at the Nth call for variable, N from that
// environment variable, after saying so on standard error.
void TestHoldAt(const char* variable, const std::string& what) {
  const char* value = getenv(variable);
  const long holdAt = value != nullptr ? strtol(value, nullptr, 10) : 0L;
  // Unset, zero, negative or non-numeric: the call is not counted.
  if (holdAt <= 0) return;
  static std::mutex countsLock;
  static std::map<std::string, long> counts;
  {
    std::lock_guard<std::mutex> hold(countsLock);
    // Counts are kept per variable and compared for equality, so with N of 2 the first and third
    // calls pass. The lock is let go before the endless sleep, or other threads reaching a hold
    // point would block too.
    if (++counts[variable] != holdAt) return;
  }
  fprintf(stderr, "cmptool-test: holding at %s\n", what.c_str());
  fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Unset answers false either way; "append" answers true only for append, and any other value,
// "density" included, only for its opposite.
bool ChangeAsked(bool append) {
  const char* asked = getenv("CMPTOOL_TEST_CHANGE_OUTPUT");
  return asked != nullptr && (strcmp(asked, "append") == 0) == append;
}

// A stream of its own over path: shared as the tool shares its temporary, which on
// Windows it holds open with delete access.
StdioFile OpenBehindTheToolsBack(const std::string& path) {
#if defined(_WIN32)
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  const int fd = handle == INVALID_HANDLE_VALUE ? -1 : _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR);
  // The descriptor takes the handle over, and the stream the descriptor, so each failure closes
  // only the last thing that was made.
  if (fd < 0 && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  StdioFile file(fd >= 0 ? _fdopen(fd, "r+b") : nullptr);
  if (file == nullptr && fd >= 0) _close(fd);
  return file;
#else
  return StdioFile(fopen(path.c_str(), "r+b"));
#endif
}

}  // namespace

void TestHoldPoint(const std::string& temporary) { TestHoldAt("CMPTOOL_TEST_HOLD_AT", temporary); }

void TestHoldCommitted(const std::string& output) { TestHoldAt("CMPTOOL_TEST_HOLD_COMMITTED", output); }

void TestReplaceTemporary(const std::string& temporary, const char* stage) {
#if defined(_WIN32)
  (void)temporary;
  (void)stage;
#else
  const char* asked = getenv("CMPTOOL_TEST_REPLACE_TEMPORARY");
  const size_t length = strlen(stage);
  // Stage "written" matches "written" and "written:target" but not "writtenx".
  if (asked == nullptr || strncmp(asked, stage, length) != 0 || (asked[length] != '\0' && asked[length] != ':'))
    return;
  // symlink fails on a name that exists, so the temporary goes first.
  unlink(temporary.c_str());
  if (asked[length] == ':' && symlink(asked + length + 1, temporary.c_str()) != 0) perror("cmptool-test: symlink");
#endif
}

void TestBlockManifest() {
  if (getenv("CMPTOOL_TEST_BLOCK_MANIFEST") == nullptr) return;
  fprintf(stderr, "cmptool-test: manifest write blocked\n");
  fflush(stderr);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool TestMemoryAvailable(uint64_t* available) {
  const char* given = getenv("CMPTOOL_TEST_MEMORY_AVAILABLE");
  // *available is left as it was, and MemoryAvailable goes on to ask the system.
  if (given == nullptr) return false;
  *available = strtoull(given, nullptr, 10);
  return true;
}

void TestAppendToOutput(const std::string& path) {
  if (!ChangeAsked(true)) return;
  const StdioFile file = OpenBehindTheToolsBack(path);
  // The flush is part of the test so that the zero byte is handed to the system, or the failure
  // reported, before the return.
  if (file == nullptr || fseek(file.get(), 0, SEEK_END) != 0 || fputc(0, file.get()) == EOF ||
      fflush(file.get()) != 0)
    fprintf(stderr, "cmptool-test: cannot append\n");
}

void TestChangeOutput(const std::string& path, uint64_t offset) {
  if (!ChangeAsked(false)) return;
  const StdioFile file = OpenBehindTheToolsBack(path);
  int value = EOF;
  // The byte is read, then the stream put back on it, which an update stream also needs between a
  // read and a write. 0x41 becomes 0x51; an offset at the end reads EOF and changes nothing.
  if (file == nullptr || fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      (value = fgetc(file.get())) == EOF || fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      fputc(value ^ 0x10, file.get()) == EOF || fflush(file.get()) != 0)
    fprintf(stderr, "cmptool-test: cannot change\n");
}

void TestChangeDensity(const std::string& path, uint64_t offset) {
  const char* change = getenv("CMPTOOL_TEST_CHANGE_OUTPUT");
  // ChangeAsked(false) lets "density" through inside TestChangeOutput too.
  if (change != nullptr && strcmp(change, "density") == 0) TestChangeOutput(path, offset);
}
