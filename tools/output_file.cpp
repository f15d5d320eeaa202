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

#include "job.h"
#include "temporaries.h"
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

#if !defined(_WIN32)
// A stream over the temporary's descriptor that hands each write to the active job's
// output digest at its offset, so that the output is hashed as it is written.
struct HashedStream {
  int fd;
  uint64_t position;
  uint64_t end;
  PassingHash* hash;
};

ssize_t HashedRead(void* cookie, char* buffer, size_t size) {
  HashedStream* stream = static_cast<HashedStream*>(cookie);
  const ssize_t got = read(stream->fd, buffer, size);
  if (got > 0) stream->position += static_cast<uint64_t>(got);
  return got;
}

ssize_t HashedWrite(void* cookie, const char* bytes, size_t size) {
  HashedStream* stream = static_cast<HashedStream*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(stream->fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    stream->hash->Pass(stream->position, bytes + done, static_cast<size_t>(put));
    stream->position += static_cast<uint64_t>(put);
    done += static_cast<size_t>(put);
  }
  if (stream->position > stream->end) stream->end = stream->position;
  return done > 0 ? static_cast<ssize_t>(done) : -1;
}

int HashedSeek(void* cookie, off64_t* offset, int whence) {
  HashedStream* stream = static_cast<HashedStream*>(cookie);
  const off_t at = lseek(stream->fd, static_cast<off_t>(*offset), whence);
  if (at < 0) return -1;
  stream->position = static_cast<uint64_t>(at);
  *offset = at;
  return 0;
}

int HashedClose(void* cookie) {
  HashedStream* stream = static_cast<HashedStream*>(cookie);
  const int result = close(stream->fd);
  delete stream;
  return result;
}

// The stream over fd: hashed when the active job wants digests, plain otherwise.
FILE* OpenStream(int fd, uint64_t** end) {
  JobRecord* job = ActiveJob();
  if (job == nullptr || !job->wantHashes) return fdopen(fd, "w+b");
  HashedStream* stream = new (std::nothrow) HashedStream{fd, 0, 0, &job->output};
  if (stream == nullptr) return nullptr;
  job->output.Restart();
  FILE* file = fopencookie(stream, "w+", {HashedRead, HashedWrite, HashedSeek, HashedClose});
  if (file == nullptr) delete stream;
  else *end = &stream->end;
  return file;
}
#else
FILE* OpenStream(int fd, uint64_t**) { return fdopen(fd, "w+b"); }
#endif

}  // namespace

OutputFile::~OutputFile() {
  if (stream_ != nullptr) fclose(stream_);
  if (!temp_.empty() && !committed_) {
    std::unique_lock<std::mutex> hold = HoldTemporaries();
    remove(temp_.c_str());
    DropTemporary(temp_);
  }
}

bool OutputFile::Create(Failure* failure) {
  static std::atomic<uint32_t> serial{0};
  const std::filesystem::path final(path_);
  const std::string folder = final.has_parent_path() ? final.parent_path().string() + "/" : "";
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + TemporaryName(final.filename().string(), serial++);
    // The temporary is made and registered in one hold, so that an interruption
    // removes every one that exists.
    std::unique_lock<std::mutex> hold = HoldTemporaries();
    if (!AddTemporary(candidate)) return Fail(failure, path_, ERR_CREATE, "interrupted");
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_BINARY, 0666);
    if (fd < 0) {
      DropTemporary(candidate);
      if (errno == EEXIST) continue;
      const int error = errno;
      return Fail(failure, path_, CodeOfErrno(error), std::string("cannot create the output: ") + strerror(error));
    }
    stream_ = OpenStream(fd, &hashedEnd_);  // libtiff reads back what it wrote
    if (stream_ == nullptr) {
      close(fd);
      remove(candidate.c_str());
      DropTemporary(candidate);
      return Fail(failure, path_, ERR_NO_MEMORY, "cannot create the output");
    }
    hold.unlock();
    TestHoldPoint(candidate);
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
  hashedEnd_ = nullptr;
}

bool OutputFile::Commit(Failure* failure) {
  JobRecord* job = ActiveJob();
  const bool hashing = job != nullptr && job->wantHashes;
  if (stream_ != nullptr) {
    const bool flushed = fflush(stream_) == 0 && ferror(stream_) == 0;
    const int error = errno;
    // The digest of what passed, or (when a writer went back over what it wrote) of
    // the file read through the stream that wrote it.
    if (flushed && hashing && (hashedEnd_ == nullptr || !job->output.Digest(*hashedEnd_, &job->outputSha256)) &&
        !HashStream(stream_, &job->outputSha256))
      job->outputSha256.clear();
    const bool closed = fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed || !closed)
      return Fail(failure, path_, error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE,
                  std::string("cannot write the output: ") + strerror(error));
  } else if (hashing && !job->output.Digest(job->outputSize, &job->outputSha256) &&
             !HashFile(temp_, &job->outputSha256)) {
    job->outputSha256.clear();  // the driver wrote it, through the hashing table
  }
  std::unique_lock<std::mutex> hold = HoldTemporaries();
  std::error_code error;
  std::filesystem::rename(temp_, path_, error);
  if (error) return Fail(failure, path_, ERR_CREATE, "cannot put the output in place: " + error.message());
  DropTemporary(temp_);
  committed_ = true;
  return true;
}
