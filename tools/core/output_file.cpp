// Outputs: their names checked against the inputs and the format, their temporary file
// made exclusively beside them and written through its own descriptor, renamed into
// place when whole and only when the temporary name still holds that file.
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "job.h"
#include "hooks.h"
#include "temporaries.h"
#include "viv_errors.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

enum : size_t { OUTPUT_BUFFER_SIZE = 262144 };

// Whether outputs are made durable before they stand at their names.
std::atomic<bool> SyncWanted{false};

#if !defined(_WIN32)
// The folders' syncs after renames, done as a group commit: a job that has renamed an
// output into a folder waits for a sync of that folder that began after its rename;
// the first to come runs one for every folder renamed into meanwhile, through the
// handles of the jobs that wait for it (each is held open while its job waits), so
// that jobs side by side share each sync instead of taking turns.
struct FolderSyncs {
  std::mutex lock;
  std::condition_variable ended;
  std::map<FileIdentity, int> pending;      // folders renamed into since the last sync began
  std::map<FileIdentity, int> failed;       // a folder whose sync failed: its errno
  uint64_t asked = 0;                       // renames registered
  uint64_t synced = 0;                      // renames a finished sync covers
  bool running = false;
};

FolderSyncs& Syncs() {
  static FolderSyncs syncs;
  return syncs;
}

// Syncs folder, or waits for a sync of it that covers this caller's rename. 0, or the
// errno of the sync that failed.
int SyncFolder(const FolderHandle& folder) {
  FileIdentity identity;
  if (!FolderIdentity(folder, &identity)) return fsync(folder.Descriptor()) == 0 ? 0 : errno;
  FolderSyncs& syncs = Syncs();
  std::unique_lock<std::mutex> hold(syncs.lock);
  syncs.pending.emplace(identity, folder.Descriptor());
  const uint64_t mine = ++syncs.asked;
  while (syncs.synced < mine) {
    if (syncs.running) {
      syncs.ended.wait(hold);
      continue;
    }
    syncs.running = true;
    std::map<FileIdentity, int> batch;
    batch.swap(syncs.pending);
    const uint64_t covered = syncs.asked;
    hold.unlock();
    std::map<FileIdentity, int> failures;
    for (const auto& entry : batch)
      if (fsync(entry.second) != 0) failures[entry.first] = errno;
    hold.lock();
    syncs.failed.insert(failures.begin(), failures.end());
    syncs.synced = covered;
    syncs.running = false;
    syncs.ended.notify_all();
  }
  const auto failure = syncs.failed.find(identity);
  return failure != syncs.failed.end() ? failure->second : 0;
}
#endif

#if !defined(_WIN32)
// A stream over the temporary's descriptor that hands each write to the active job's
// output digest at its offset, so that the output is hashed as it is written.
struct HashedStream {
  int fd;
  uint64_t position;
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
#endif

// The stream over fd, which it takes: one that hashes what is written into the active
// job's output digest when the job wants digests, a plain one otherwise.
FILE* OpenStream(int fd) {
#if !defined(_WIN32)
  JobRecord* job = ActiveJob();
  if (job != nullptr && job->wantHashes) {
    HashedStream* stream = new (std::nothrow) HashedStream{fd, 0, &job->output};
    if (stream == nullptr) return nullptr;
    job->output.Restart();
    FILE* file = fopencookie(stream, "w+", {HashedRead, HashedWrite, HashedSeek, HashedClose});
    if (file == nullptr) delete stream;
    return file;
  }
#else
  // No stream here hashes what passes through it: the digest is taken by reading the
  // file back.
  if (JobRecord* job = ActiveJob()) job->output.Abandon();
#endif
  return fdopen(fd, "w+b");
}

// The active job's output digest, when it wants one: of what passed on its way to fd
// (through the stream or the driver's hashing table), or of fd's file read again when
// a writer went back over what it had written.
void TakeOutputDigest(int fd) {
  JobRecord* job = ActiveJob();
  if (job == nullptr || !job->wantHashes) return;
#if defined(_WIN32)
  const int64_t size = _lseeki64(fd, 0, SEEK_END);
#else
  struct stat status;
  const int64_t size = fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
#endif
  if (size < 0 || !job->output.Digest(static_cast<uint64_t>(size), &job->outputSha256)) {
    if (!HashDescriptor(fd, &job->outputSha256)) job->outputSha256.clear();
  }
}

// What a failed write of the output says: a full disk in those words.
std::string WriteFailureText(int error) {
  return std::string("cannot write the output: ") + (error == ENOSPC ? "the disk is full" : strerror(error));
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension;
}

}  // namespace

InputFiles::InputFiles(const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    const std::string path = LocalPath(input);
    FileIdentity identity;
    if (!path.empty() && IdentityOf(path, &identity)) files_.emplace_back(identity, input);
  }
  std::sort(files_.begin(), files_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

const std::string* InputFiles::Find(const std::string& path) const {
  FileIdentity identity;
  if (files_.empty() || !IdentityOf(path, &identity)) return nullptr;
  const auto at = std::lower_bound(files_.begin(), files_.end(), identity,
                                   [](const auto& entry, const FileIdentity& key) { return entry.first < key; });
  return at != files_.end() && at->first == identity ? &at->second : nullptr;
}

bool CheckOutputName(const std::string& output, OutputFormat format, const InputFiles& inputs,
                     Failure* failure) {
  const OutputFormatRow& mine = OUTPUT_FORMATS[format];
  if (output == "-") {
    // libtiff goes back to finish a TIFF; the driver writes a CALS file by name.
    if (!mine.Has(STREAMS))
      return Fail(failure, "standard output", ERR_INVALID_ARG,
                  std::string("cannot take ") + mine.what + ", which is not written front to back; name a file");
    return true;
  }
  const std::string extension = LowerExtension(output);
  if (extension == ".cmp")
    return Fail(failure, output, ERR_INVALID_ARG,
                std::string("cmptool never writes a .CMP file; name the output for what it holds, ") + mine.what +
                    " (" + mine.extensions[0] + ")");
  for (const OutputFormatRow& other : OUTPUT_FORMATS) {
    if (&other == &mine) continue;
    for (const char* name : other.extensions) {
      if (name != nullptr && extension == name)
        return Fail(failure, output, ERR_INVALID_ARG,
                    "the name says " + std::string(other.what) + ", but this writes " + mine.what + " (" +
                        mine.extensions[0] + ")");
    }
  }
  if (const std::string* input = inputs.Find(output))
    return Fail(failure, output, ERR_INVALID_ARG,
                "is the input " + *input + " (the same file); give the output a name of its own");
  return true;
}

OutputFile::~OutputFile() {
  if (ToStandardOutput()) return;
  std::shared_lock<std::shared_mutex> hold = HoldTemporaries();
#if defined(_WIN32)
  // Deleted through its handle: a name, which a link may have taken over, is never used.
  if (stream_ != nullptr && !committed_) {
    FILE_DISPOSITION_INFO dispose = {TRUE};
    SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), FileDispositionInfo, &dispose,
                               sizeof dispose);
  }
  if (stream_ != nullptr) fclose(stream_);
#else
  if (stream_ != nullptr) fclose(stream_);
  // unlinkat removes a link put at the name, never what it points to.
  if (!tempName_.empty() && !committed_) RemoveIn(*folder_, tempName_);
#endif
  if (!temp_.empty()) DropTemporary(temp_);
}

bool OutputFile::Create(Failure* failure) {
  if (ToStandardOutput()) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    stream_ = stdout;
    return true;
  }
  std::string folderName;
  SplitPath(path_, &folderName, &name_);
  if (name_.empty() || name_ == "." || name_ == "..")
    return Fail(failure, path_, ERR_CREATE, "names a folder, not a file; name the output");
  if (folder_ == nullptr) {
    int error = 0;
    if (!own_.Open(folderName, &error))
      return Fail(failure, path_, CodeOfErrno(error), std::string("cannot create the output: ") + strerror(error));
    folder_ = &own_;
  }
  uint32_t mode = 0666;
  const int standing = WhatStandsIn(*folder_, name_, &mode);
  if (standing < 0)
    return Fail(failure, path_, ERR_CREATE,
                "is not a regular file (a folder, device, FIFO or link stands there) and is never replaced; "
                "name a regular file, or - for standard output");
  static std::atomic<uint32_t> serial{0};
  const size_t limit = NameLimit(*folder_);
  for (uint32_t attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(name_, serial++, limit);
    const std::string candidate = folder_->Inside(name);
    // The temporary is made and registered in one hold, so that an interruption
    // removes every one that exists.
    std::shared_lock<std::shared_mutex> hold = HoldTemporaries();
    if (!AddTemporary(candidate)) return Fail(failure, path_, ERR_CREATE, "interrupted");
    int error = 0;
    // Made durable on Win32, it is written through: its rename through its handle then
    // reaches the disk before the call returns (Win32 has no sync of a folder).
    const int fd = CreateFileIn(*folder_, name, &error, SyncWanted);
    if (fd < 0) {
      DropTemporary(candidate);
      if (error == EEXIST) continue;
      return Fail(failure, path_, error == ENOMEM ? ERR_NO_MEMORY : CodeOfErrno(error),
                  std::string("cannot create the output: ") + strerror(error));
    }
#if !defined(_WIN32)
    // A file replaced keeps its permission bits (a new one gets the umask's).
    if (standing > 0) fchmod(fd, static_cast<mode_t>(mode));
#endif
    stream_ = OpenStream(fd);  // libtiff reads back what it wrote
    if (stream_ == nullptr) {
#if defined(_WIN32)
      FILE_DISPOSITION_INFO dispose = {TRUE};
      SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileDispositionInfo, &dispose,
                                 sizeof dispose);
#else
      RemoveIn(*folder_, name);
#endif
      close(fd);
      DropTemporary(candidate);
      return Fail(failure, path_, ERR_NO_MEMORY, "cannot create the output");
    }
    fd_ = fd;
    // Large pages go out in writes of this size instead of stdio's few KiB.
    buffer_.reset(new (std::nothrow) char[OUTPUT_BUFFER_SIZE]);
    if (buffer_ != nullptr) setvbuf(stream_, buffer_.get(), _IOFBF, OUTPUT_BUFFER_SIZE);
    temp_ = candidate;
    tempName_ = name;
    hold.unlock();
    TestHoldPoint(candidate);
    return true;
  }
  return Fail(failure, path_, ERR_CREATE, "cannot find a free temporary name beside the output");
}

void SyncOutputs(bool sync) { SyncWanted = sync; }

int OutputFile::Descriptor() const { return stream_ != nullptr && !ToStandardOutput() ? fd_ : -1; }

bool OutputFile::Commit(Failure* failure) {
  if (stream_ == nullptr) return Fail(failure, path_, ERR_WRITE, "the output was not made");
  const bool flushed = fflush(stream_) == 0 && ferror(stream_) == 0;
  const int error = errno;
  if (ToStandardOutput()) {
    stream_ = nullptr;
    if (!flushed)
      return Fail(failure, "standard output", error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE, WriteFailureText(error));
    committed_ = true;
    return true;
  }
  if (!flushed)
    return Fail(failure, path_, error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE, WriteFailureText(error));
  TakeOutputDigest(fd_);
#if !defined(_WIN32)
  // The data reaches the disk before the name does, so that after a power cut a name
  // in place never holds less than was written. Outside the hold: an interruption
  // never waits for a disk.
  if (SyncWanted && fdatasync(fd_) != 0) {
    const int syncError = errno;
    return Fail(failure, path_, syncError == ENOSPC ? ERR_DISK_FULL : ERR_WRITE,
                std::string("cannot put the output's data on disk: ") + strerror(syncError));
  }
#else
  if (SyncWanted && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)))) {
    const DWORD syncError = GetLastError();
    return Fail(failure, path_, syncError == ERROR_DISK_FULL ? ERR_DISK_FULL : ERR_WRITE,
                "cannot put the output's data on disk: system error " + std::to_string(syncError));
  }
#endif
  // The rename happens in the hold, so that an interruption finds the file under one
  // name or the other; the name leaves the live set when the object goes.
  std::shared_lock<std::shared_mutex> hold = HoldTemporaries();
  // The name must still hold the file written: one put there by someone else is never
  // renamed into place (Win32 renames the file's own handle, but a file standing at
  // the output's name is kept all the same).
  TestReplaceTemporary(temp_, "written");
  // The check is one look at the name, right before the rename: a link there has an
  // identity of its own (or, under Wine, of what it names), never the file's.
  FileIdentity written, named;
  uint32_t mode = 0;
  const bool ours = IdentityOfDescriptor(fd_, &written) && IdentityIn(*folder_, tempName_, &named) && written == named;
  if (!ours)
    return Fail(failure, path_, ERR_CREATE, "the temporary output " + temp_ + " was replaced while it was written");
  TestReplaceTemporary(temp_, "checked");
  std::string renameError;
  if (!RenameIn(*folder_, fd_, tempName_, name_, &renameError)) {
    // A name taken away after the check is the same race as one replaced.
    if (WhatStandsIn(*folder_, tempName_, &mode) <= 0 || !IdentityIn(*folder_, tempName_, &named) ||
        !(written == named))
      return Fail(failure, path_, ERR_CREATE, "the temporary output was replaced while it was put in place");
    return Fail(failure, path_, ERR_CREATE, "cannot put the output in place: " + renameError);
  }
  committed_ = true;
  // What landed must be what was written; anything swapped in at the temporary name
  // between the check and the rename is taken away again.
  FileIdentity landed;
  const bool same = WhatStandsIn(*folder_, name_, &mode) > 0 && IdentityIn(*folder_, name_, &landed) &&
                    landed == written;
  const bool closed = fclose(stream_) == 0;
  stream_ = nullptr;
  if (!same) {
    RemoveIn(*folder_, name_);
    return Fail(failure, path_, ERR_CREATE, "the temporary output was replaced while it was put in place");
  }
  if (!closed) return Fail(failure, path_, ERR_CLOSE, "cannot close the output");
  // Then the folder, so that the rename itself survives a power cut: an output stands
  // (and its manifest line is written) only once it does.
  hold.unlock();
#if !defined(_WIN32)
  if (SyncWanted) {
    const int syncError = SyncFolder(*folder_);
    if (syncError != 0)
      return Fail(failure, path_, ERR_WRITE, std::string("cannot put the output's folder on disk: ") + strerror(syncError));
  }
#endif
  return true;
}
