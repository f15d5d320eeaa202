// Temporary output files: made exclusively beside the output, renamed when whole.
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <new>
#include <random>

#include "viv_errors.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

// The driver's code nearest to a C library error, so that every failure has a name.
int32_t CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERR_ACCESS;
    case ENOSPC:
      return ERR_DISK_FULL;
    default:
      return ERR_CREATE;
  }
}

enum : size_t { OUTPUT_BUFFER_SIZE = 262144 };

}  // namespace

OutputFile::~OutputFile() {
  if (stream_ != nullptr) fclose(stream_);
  if (!temp_.empty() && !committed_) remove(temp_.c_str());
}

bool OutputFile::Create(Failure* failure) {
  static std::atomic<uint32_t> serial{0};
  static const uint32_t salt = std::random_device{}();
  const std::filesystem::path final(path_);
  const std::string folder = final.has_parent_path() ? final.parent_path().string() + "/" : "";
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + "." + final.filename().string() + ".part-" +
                                  std::to_string(getpid()) + "-" + std::to_string(salt % 100000) + "-" +
                                  std::to_string(serial++);
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_BINARY, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int error = errno;
      return Fail(failure, path_, CodeOfErrno(error), std::string("cannot create the output: ") + strerror(error));
    }
    stream_ = fdopen(fd, "w+b");  // libtiff reads back what it wrote
    if (stream_ == nullptr) {
      close(fd);
      remove(candidate.c_str());
      return Fail(failure, path_, ERR_NO_MEMORY, "cannot create the output");
    }
    // Large pages go out in writes of this size instead of stdio's few KiB.
    buffer_.reset(new (std::nothrow) char[OUTPUT_BUFFER_SIZE]);
    if (buffer_ != nullptr) setvbuf(stream_, buffer_.get(), _IOFBF, OUTPUT_BUFFER_SIZE);
    temp_ = candidate;
    return true;
  }
  return Fail(failure, path_, ERR_CREATE, "cannot find a free temporary name beside the output");
}

void OutputFile::CloseStream() {
  if (stream_ != nullptr) fclose(stream_);
  stream_ = nullptr;
}

bool OutputFile::Commit(Failure* failure) {
  if (stream_ != nullptr) {
    const bool flushed = fflush(stream_) == 0 && ferror(stream_) == 0;
    const int error = errno;
    const bool closed = fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed)
      return Fail(failure, path_, error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE,
                  std::string("cannot write the output: ") + strerror(error));
  }
  std::error_code error;
  std::filesystem::rename(temp_, path_, error);
  if (error) return Fail(failure, path_, ERR_CREATE, "cannot put the output in place: " + error.message());
  committed_ = true;
  return true;
}
