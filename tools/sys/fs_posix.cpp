// The file-system layer's calls that differ by platform: POSIX.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <new>

#include "fs.h"
#include "sha256.h"
#include "viv_errors.h"

namespace {

// A stream over a descriptor that hands each write to a digest at its offset.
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

}  // namespace

int SyncFolderAfterRename(const FolderHandle& folder) {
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


bool FolderIgnoresCase(const std::string& folder) {
  const std::string probe = folder + "/.cmptool-case-" + std::to_string(getpid()) + "-a";
  std::string other = probe;
  other.back() = 'A';
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  FileIdentity made, found;
  const bool blind = IdentityOf(probe, &made) && IdentityOf(other, &found) && made == found;
  unlink(probe.c_str());
  return blind;
}

void NoteListedIdentity(const FolderHandle&, const std::string&, FileIdentity*) {}

bool OpenedAsListed(int, const FileIdentity&) { return true; }

const bool HASHING_STREAMS = true;

FILE* OpenHashingStream(int fd, PassingHash* hash) {
  HashedStream* stream = new (std::nothrow) HashedStream{fd, 0, hash};
  if (stream == nullptr) return nullptr;
  FILE* file = fopencookie(stream, "w+", {HashedRead, HashedWrite, HashedSeek, HashedClose});
  if (file == nullptr) delete stream;
  return file;
}

int64_t SizeOfDescriptor(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

void RemoveMadeFile(const FolderHandle& folder, const std::string& name, int) { RemoveIn(folder, name); }

void KeepMode(int fd, uint32_t mode) { fchmod(fd, static_cast<mode_t>(mode)); }

bool SyncData(int fd, int32_t* code, std::string* why) {
  if (fdatasync(fd) == 0) return true;
  const int error = errno;
  *code = error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE;
  *why = strerror(error);
  return false;
}
