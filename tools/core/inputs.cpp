// Input names: standard input handed to the driver as a mem:// file through the
// mem:// module's own calls; paths, file:// names and URLs as they stand.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "client/mem_module.h"
#include "descriptors.h"
#include "system.h"
#include "tool.h"
#include "viv_errors.h"
#include "viv_win.h"

namespace {

const char STDIN_NAME[] = "mem://cmptool-stdin";

// Reads standard input once and stores it in the mem:// module, which is loaded by
// its module name as the driver loads it, so both reach the same files.
int32_t StoreStandardInput() {
  BinaryStream(stdin);
  const MemModuleCalls& mem = MemModule();
  if (mem.module == nullptr) return ERR_OPEN;
  if (mem.put == nullptr) return ERR_NO_MODULE_OP;
  // Read to the most a mem:// file holds and one byte more, which says it is too large.
  std::vector<uint8_t> bytes;
  uint8_t block[BLOCK_SIZE];
  size_t got = 0;
  try {
    while (bytes.size() <= MEM_FILE_MAX_BYTES &&
           (got = fread(block, 1, std::min<size_t>(sizeof block, MEM_FILE_MAX_BYTES + 1 - bytes.size()), stdin)) > 0) {
      // Grown by doubling, but never past the limit and its one byte.
      if (bytes.size() + got > bytes.capacity()) {
        const size_t doubled = std::max<size_t>(2 * bytes.capacity(), BLOCK_SIZE);
        bytes.reserve(doubled >= MEM_FILE_MAX_BYTES ? size_t{MEM_FILE_MAX_BYTES} + 1 : doubled);
      }
      bytes.insert(bytes.end(), block, block + got);
    }
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  if (ferror(stdin)) return ERR_READ;
  if (bytes.size() > MEM_FILE_MAX_BYTES) return ERR_DISK_FULL;
  static const uint8_t none = 0;  // the module wants an address even for no bytes
  return mem.put(STDIN_NAME, bytes.empty() ? &none : bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Why the system will not let path be read: its reason ("No such file or directory",
// "Permission denied", "Is a directory"), or "" when it will. What is neither a file
// nor a folder is never opened here (a FIFO would block).
std::string WhyUnreadable(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return strerror(errno);
  if ((status.st_mode & S_IFMT) == S_IFDIR) return strerror(EISDIR);
  if ((status.st_mode & S_IFMT) != S_IFREG) return "not a regular file (a FIFO, socket or device)";
  return WhyNotOpened(path);
}

// True when name begins with prefix, letters compared in any case.
bool HasPrefixAnyCase(const std::string& name, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= name.size()) return false;
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

const char NOT_A_CMP_PAGE[] = "not a .CMP page: ";

bool DriverName(const std::string& input, std::string* name, Failure* failure) {
  if (input != "-") {
    *name = input;
    return true;
  }
  static std::once_flag once;
  static int32_t stored = 0;
  std::call_once(once, [] { stored = StoreStandardInput(); });
  if (stored == ERR_DISK_FULL)
    return Fail(failure, "standard input", stored,
                "too large: more than " + std::to_string(MEM_FILE_MAX_BYTES >> 20) + " MiB, the most a page read "
                "from standard input may hold");
  if (stored == ERR_NO_MEMORY)
    return Fail(failure, "standard input", stored, "does not fit in memory");
  if (stored != 0) return Fail(failure, "standard input", stored, "cannot take standard input: " + CodeText(stored));
  *name = STDIN_NAME;
  return true;
}

bool FailOpen(Failure* failure, const std::string& input, int32_t code) {
  Fail(failure, input, code);
  const std::string local = LocalPath(input);
  if (!local.empty()) {
    // The driver's code says that the open failed; the system says why (asked once
    // more, after the fact: a name that opens now keeps the driver's word).
    const std::string reason = WhyUnreadable(local);
    if (!reason.empty()) {
      failure->message = "cannot open the input: " + reason;
      return false;
    }
  }
  // A file that could be read: the driver found no .CMP header and size in it.
  if (code == ERR_BAD_FORMAT) failure->message = NOT_A_CMP_PAGE + failure->message;
  if (code == ERR_BAD_FORMAT || input == "-" || !local.empty()) return false;
  // The internet library the driver loaded keeps the reason of this thread's last
  // failure; a library without the call leaves the driver's word alone.
  HMODULE library = GetModuleHandleA("WININET");
  FARPROC proc = library != nullptr ? GetProcAddress(library, "InternetGetLastResponseInfoA") : nullptr;
  if (proc == nullptr) return false;
  using LastResponseInfoFn = BOOL(WINAPI*)(DWORD*, char*, DWORD*);
  char text[512];
  DWORD length = sizeof text;
  DWORD error = 0;
  if (!ProcAs<LastResponseInfoFn>(proc)(&error, text, &length)) return false;
  std::string reason(text, length < sizeof text ? length : sizeof text - 1);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  if (!reason.empty()) {
    failure->message = "the URL cannot be opened: " + reason;
  } else if (error != 0) {
    failure->message = "the URL cannot be opened: internet library error " + std::to_string(error);
  }
  return false;
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == S_IFREG;
}

std::string LocalPath(const std::string& input) {
  if (input == "-") return "";
  if (input.compare(0, 7, "file://") == 0) return input.substr(7);
  // What the driver takes as a URL is never a local file, whatever slashes follow the
  // scheme ("https:/host/p.cmp" too): nothing of that name is read or looked at here.
  if (HasPrefixAnyCase(input, "http:") || HasPrefixAnyCase(input, "https:") || HasPrefixAnyCase(input, "ftp:"))
    return "";
  const size_t scheme = input.find("://");
  if (scheme != std::string::npos && input.find('/') > scheme) return "";  // a URL
  return input;
}
