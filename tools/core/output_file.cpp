// Outputs: their names checked against the inputs and the format, their temporary file
// made exclusively beside them and written through its own descriptor, renamed into
// place when whole and only when the temporary name still holds that file.
#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "descriptors.h"
#include "job.h"
#include "system.h"
#include "hooks.h"
#include "temporaries.h"
#include "viv_errors.h"


namespace {

enum : size_t { OUTPUT_BUFFER_SIZE = 262144 };

// Whether outputs are made durable before they stand at their names.
std::atomic<bool> SyncWanted{false};



// The stream over fd, which it takes: one that hashes what is written into the active
// job's output digest when the job wants digests, a plain one otherwise.
FILE* OpenStream(int fd) {
  JobRecord* job = ActiveJob();
  if (!HASHING_STREAMS) {
    // No stream here hashes what passes through it: the digest is taken by reading the
    // file back.
    if (job != nullptr) job->output.Abandon();
  } else if (job != nullptr && job->wantHashes) {
    job->output.Restart();
    return OpenHashingStream(fd, &job->output);
  }
  return fdopen(fd, "w+b");
}

// The active job's output digest, when it wants one: of what passed on its way to fd
// (through the stream or the driver's hashing table), or of fd's file read again when
// a writer went back over what it had written.
void TakeOutputDigest(int fd) {
  JobRecord* job = ActiveJob();
  if (job == nullptr || !job->wantHashes) return;
  const int64_t size = SizeOfDescriptor(fd);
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

void AddSpoiledPage(std::vector<Failure>* failures, Failure page, const std::string& input, const Failure& writer) {
  if (page.code == 0) {
    failures->push_back(writer);
    return;
  }
  if (page.subject.empty()) page.subject = input;
  failures->push_back(page);
}

OutputFile::~OutputFile() {
  if (ToStandardOutput()) return;
  std::shared_lock<std::shared_mutex> hold = HoldTemporaries();
  if (stream_ != nullptr && !committed_) RemoveMadeFile(*folder_, tempName_, fd_);
  if (stream_ != nullptr) fclose(stream_);
  if (!temp_.empty()) DropTemporary(temp_);
}

bool OutputFile::Create(Failure* failure) {
  if (ToStandardOutput()) {
    BinaryStream(stdout);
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
    // A file replaced keeps its permission bits (a new one gets the umask's).
    if (standing > 0) KeepMode(fd, mode);
    stream_ = OpenStream(fd);  // libtiff reads back what it wrote
    if (stream_ == nullptr) {
      RemoveMadeFile(*folder_, name, fd);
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
  // The data reaches the disk before the name does, so that after a power cut a name
  // in place never holds less than was written. Outside the hold: an interruption
  // never waits for a disk.
  std::string syncReason;
  int32_t syncCode = 0;
  if (SyncWanted && !SyncData(fd_, &syncCode, &syncReason))
    return Fail(failure, path_, syncCode, "cannot put the output's data on disk: " + syncReason);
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
  if (SyncWanted) {
    const int syncError = SyncFolderAfterRename(*folder_);
    if (syncError != 0)
      return Fail(failure, path_, ERR_WRITE, std::string("cannot put the output's folder on disk: ") + strerror(syncError));
  }
  return true;
}
