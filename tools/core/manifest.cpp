// Manifest lines through nlohmann-json; names that are not UTF-8 have their bad bytes
// replaced, and say so.
#include "manifest.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "descriptors.h"
#include "fs.h"
#include "hooks.h"
#include "run_lock.h"
#include "viv_errors.h"

namespace {

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// The manifest's file at path, open for reading and appending, as outputs are opened:
// by its last component relative to its folder, a link at the name never followed,
// only a regular file (or a new one) taken, and nothing waited on (a FIFO is refused).
FILE* OpenManifestFile(const std::string& path, Failure* failure) {
  std::string folderName, name;
  SplitPath(path, &folderName, &name);
  FolderHandle folder;
  int error = 0;
  const int fd = folder.Open(folderName, &error) ? OpenAppendIn(folder, name, &error) : -1;
  if (fd < 0) {
    Fail(failure, path, ERR_CREATE,
         error == ELOOP ? "is not a regular file (a link, FIFO, device or folder stands there); name a regular file"
                        : std::string("cannot open the manifest: ") + strerror(error));
    return nullptr;
  }
  FILE* file = fdopen(fd, "a+b");
  if (file == nullptr) {
    close(fd);
    Fail(failure, path, ERR_NO_MEMORY, "cannot open the manifest");
  }
  return file;
}

bool WriteFailed(const std::string& path, int error, Failure* failure) {
  return Fail(failure, path, error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE,
              std::string("cannot write the manifest: ") + (error != 0 ? strerror(error) : "write failed"));
}


}  // namespace

Manifest::~Manifest() {
  if (file_ != nullptr) fclose(file_);
}

bool Manifest::Open(const std::string& path, Failure* failure) {
  file_ = OpenManifestFile(path, failure);
  if (file_ == nullptr) return false;
  path_ = path;
  if (!LockManifest(file_, path, failure)) return false;
  if (fseeko(file_, 0, SEEK_END) == 0 && ftello(file_) > 0 && fseeko(file_, -1, SEEK_END) == 0) {
    const int last = fgetc(file_);
    fseeko(file_, 0, SEEK_END);
    if (last != '\n' && fputc('\n', file_) == EOF) return WriteFailed(path, errno, failure);
  }
  if (fflush(file_) != 0) return WriteFailed(path, errno, failure);
  return true;
}

bool Manifest::Write(const ManifestEntry& entry, Failure* failure) {
  nlohmann::ordered_json line = {
      {"input", Redacted(entry.input, NAME_STORED)},
      {"output", TextOrNull(Redacted(entry.output, NAME_STORED))},
      {"inputSha256", TextOrNull(entry.inputSha256)},
      {"outputSha256", TextOrNull(entry.outputSha256)},
      {"width", entry.pageKnown ? nlohmann::ordered_json(entry.width) : nlohmann::ordered_json(nullptr)},
      {"length", entry.pageKnown ? nlohmann::ordered_json(entry.length) : nlohmann::ordered_json(nullptr)},
      {"codedBytes", entry.pageKnown ? nlohmann::ordered_json(entry.codedBytes) : nlohmann::ordered_json(nullptr)},
      {"status", entry.status},
      {"error", TextOrNull(Redacted(entry.error, NAME_STORED))},
  };
  std::string text;
  try {
    text = line.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    // A name that is not UTF-8: its bad bytes replaced, and the line says so.
    line["namesNotUtf8"] = true;
    text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::lock_guard<std::timed_mutex> hold(lock_);
  TestBlockManifest();
  errno = 0;
  if (fwrite(text.data(), 1, text.size(), file_) == text.size() && fflush(file_) == 0) return true;
  const int error = errno;
  clearerr(file_);
  return WriteFailed(path_, error, failure);
}
