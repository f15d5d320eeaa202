// Input names: standard input handed to the driver as a mem:// file through the
// mem:// module's own calls; paths, file:// names and URLs as they stand.
#include <stdio.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <mutex>
#include <vector>

#include "client/mem_module.h"
#include "tool.h"
#include "viv_errors.h"

namespace {

const char STDIN_NAME[] = "mem://cmptool-stdin";

// Reads standard input once and stores it in the mem:// module, which is loaded by
// its module name as the driver loads it, so both reach the same files.
int32_t StoreStandardInput() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const MemModuleCalls& mem = MemModule();
  if (mem.module == nullptr) return ERR_OPEN;
  if (mem.put == nullptr) return ERR_NO_MODULE_OP;
  std::vector<uint8_t> bytes;
  uint8_t block[BLOCK_SIZE];
  size_t got = 0;
  while ((got = fread(block, 1, sizeof block, stdin)) > 0) bytes.insert(bytes.end(), block, block + got);
  if (ferror(stdin)) return ERR_READ;
  static const uint8_t none = 0;  // the module wants an address even for no bytes
  return mem.put(STDIN_NAME, bytes.empty() ? &none : bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

bool DriverName(const std::string& input, std::string* name, Failure* failure) {
  if (input != "-") {
    *name = input;
    return true;
  }
  static std::once_flag once;
  static int32_t stored = 0;
  std::call_once(once, [] { stored = StoreStandardInput(); });
  if (stored != 0) return Fail(failure, "standard input", stored, "cannot take standard input: " + CodeText(stored));
  *name = STDIN_NAME;
  return true;
}

std::string LocalPath(const std::string& input) {
  if (input == "-") return "";
  if (input.compare(0, 7, "file://") == 0) return input.substr(7);
  const size_t scheme = input.find("://");
  if (scheme != std::string::npos && input.find('/') > scheme) return "";  // a URL
  return input;
}
