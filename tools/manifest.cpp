// Manifest lines through nlohmann-json; names that are not UTF-8 have their bad bytes
// replaced, and say so.
#include "manifest.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "viv_errors.h"

namespace {

// Turns an empty string into JSON null, so that every line carries the same keys whether or not a
// value is known.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// The manifest's file at path, open for reading and appending, as outputs are opened:
// a link at the name is never followed, only a regular file (or a new one) is taken,
// and nothing blocks (a FIFO with no reader is refused at once, one with a reader
// after it opened).
FILE* OpenManifestFile(const std::string& path, Failure* failure) {
  const char* refusal = "is not a regular file (a link, FIFO, device or folder stands there); name a regular file";
#if defined(_WIN32)
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(failure, path, ERR_CREATE, "cannot open the manifest: system error " + std::to_string(GetLastError()));
    return nullptr;
  }
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    Fail(failure, path, ERR_CREATE, refusal);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_APPEND | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
#else
  int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EISDIR) {
    const int error = errno;
    Fail(failure, path, ERR_CREATE, std::string("cannot open the manifest: ") + strerror(error));
    return nullptr;
  }
  struct stat status;
  if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    Fail(failure, path, ERR_CREATE, refusal);
    return nullptr;
  }
#endif
  FILE* file = fd >= 0 ? fdopen(fd, "a+b") : nullptr;
  if (file == nullptr) {
    if (fd >= 0) close(fd);
    Fail(failure, path, ERR_NO_MEMORY, "cannot open the manifest");
  }
  return file;
}

}  // namespace

// file_ is still null when Open was never called or could not open the path.
Manifest::~Manifest() {
  if (file_ != nullptr) fclose(file_);
}

bool Manifest::Open(const std::string& path, Failure* failure) {
  file_ = OpenManifestFile(path, failure);
  if (file_ == nullptr) return false;
  if (fseeko(file_, 0, SEEK_END) == 0 && ftello(file_) > 0 && fseeko(file_, -1, SEEK_END) == 0) {
    const int last = fgetc(file_);
    fseeko(file_, 0, SEEK_END);
    if (last != '\n' && fputc('\n', file_) == EOF) return Fail(failure, path, ERR_WRITE, "cannot write the manifest");
  }
  fflush(file_);
  return true;
}

bool Manifest::Write(const ManifestEntry& entry) {
  nlohmann::ordered_json line = {
      {"input", entry.input},
      {"output", TextOrNull(entry.output)},
      {"inputSha256", TextOrNull(entry.inputSha256)},
      {"outputSha256", TextOrNull(entry.outputSha256)},
      {"width", entry.pageKnown ? nlohmann::ordered_json(entry.width) : nlohmann::ordered_json(nullptr)},
      {"length", entry.pageKnown ? nlohmann::ordered_json(entry.length) : nlohmann::ordered_json(nullptr)},
      {"codedBytes", entry.pageKnown ? nlohmann::ordered_json(entry.codedBytes) : nlohmann::ordered_json(nullptr)},
      {"status", entry.status},
      {"error", TextOrNull(entry.error)},
  };
  std::string text;
  try {
    // Strict dumping throws on text that is not UTF-8, which leads to the handler below.
    text = line.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    // A name that is not UTF-8: its bad bytes replaced, and the line says so.
    line["namesNotUtf8"] = true;
    text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  // Taken only once the text is complete, so threads wait for each other just during the write and
  // flush, and their lines cannot mix.
  std::lock_guard<std::mutex> hold(lock_);
  return fwrite(text.data(), 1, text.size(), file_) == text.size() && fflush(file_) == 0;
}
