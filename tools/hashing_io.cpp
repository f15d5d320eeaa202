// The hashing I/O table. The driver calls its table on the thread that drives the
// document, so the handles being hashed are kept per thread, a few at a time (a
// conversion has at most an input and an output open at once).
#include "hashing_io.h"

#include <mutex>

#include "job.h"

namespace {

// Feeds the bytes a job reads and writes into its digests while passing the calls on to the
// driver's functions, which this table holds. HashingIO fills it once from a short-lived document
// and returns a copy with the Hash functions in place. Open and create claim a slot for the handle
// if the active job wants hashes; read, write and seek keep its position; close stores the size in
// the job and frees the slot.
IOFns Inner{};

// A slot is free when hash is null, whatever handle holds. The hash points into the job record,
// which must outlive the open handle.
struct Tracked {
  FileHandle handle = -1;
  PassingHash* hash = nullptr;
  uint64_t position = 0;
  uint64_t end = 0;       // the size a seek to the end found, or the furthest byte written
  bool reading = false;
};

enum : size_t { TRACKED = 4 };
thread_local Tracked Handles[TRACKED];

Tracked* Find(FileHandle handle) {
  for (Tracked& tracked : Handles)
    if (tracked.hash != nullptr && tracked.handle == handle) return &tracked;
  return nullptr;
}

// Restarts the digest on taking a slot, so it covers only the file tracked last. With no slot
// free, the handle's calls still work but go unhashed.
void Track(FileHandle handle, PassingHash* hash, bool reading) {
  for (Tracked& tracked : Handles) {
    if (tracked.hash == nullptr) {
      tracked = Tracked{handle, hash, 0, 0, reading};
      hash->Restart();
      return;
    }
  }
}

FileHandle VIV_API HashOpen(const char* name, uint32_t modArg, uint32_t third, const char* baseUrl, uint32_t mode) {
  const FileHandle handle = Inner.Open(name, modArg, third, baseUrl, mode);
  JobRecord* job = ActiveJob();
  if (handle >= 0 && job != nullptr && job->wantHashes) {
    Track(handle, &job->input, true);
    job->inputSeen = true;
  }
  return handle;
}

FileHandle VIV_API HashCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth, uint32_t mode) {
  const FileHandle handle = Inner.Create(name, modArg, third, fourth, mode);
  JobRecord* job = ActiveJob();
  if (handle >= 0 && job != nullptr && job->wantHashes) Track(handle, &job->output, false);
  return handle;
}

int32_t VIV_API HashClose(FileHandle handle) {
  Tracked* tracked = Find(handle);
  if (tracked != nullptr) {
    JobRecord* job = ActiveJob();
    if (job != nullptr && tracked->reading) job->inputSize = tracked->end;
    if (job != nullptr && !tracked->reading) job->outputSize = tracked->end;
    // Without this, a later file given the same handle number would be taken for this one.
    tracked->hash = nullptr;
  }
  return Inner.Close(handle);
}

int32_t VIV_API HashRead(FileHandle handle, void* buffer, uint32_t count) {
  const int32_t result = Inner.Read(handle, buffer, count);
  Tracked* tracked = Find(handle);
  if (tracked != nullptr && result > 0) {
    // Pass is given the block's starting place, so position may advance only afterwards.
    tracked->hash->Pass(tracked->position, buffer, static_cast<size_t>(result));
    tracked->position += static_cast<uint32_t>(result);
  }
  return result;
}

int32_t VIV_API HashWrite(FileHandle handle, const void* bytes, uint32_t count) {
  const int32_t result = Inner.Write(handle, bytes, count);
  Tracked* tracked = Find(handle);
  if (tracked != nullptr && result >= 0) {
    tracked->hash->Pass(tracked->position, bytes, count);
    tracked->position += count;
    // Going back to rewrite bytes keeps the size: after 100 bytes, a seek to 4 and a write of 4
    // leave position 8 and end 100.
    if (tracked->position > tracked->end) tracked->end = tracked->position;
  }
  return result;
}

int32_t VIV_API HashSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  const int32_t result = Inner.Seek(handle, offset, origin);
  Tracked* tracked = Find(handle);
  if (tracked != nullptr && result >= 0) {
    tracked->position = static_cast<uint32_t>(result);
    // Reads never move end, so an input's size is known only from a seek like this one.
    if (tracked->reading && origin == SEEK_FROM_END && offset == 0) tracked->end = tracked->position;
  }
  return result;
}

int32_t VIV_API HashDelete(const char* name, uint32_t modArg) { return Inner.Delete(name, modArg); }

}  // namespace

const IOFns* HashingIO(const DriverEntries& driver) {
  static std::once_flag once;
  static bool made = false;
  static IOFns table{};
  // A failed attempt also counts as the one run: made stays false and later calls return null,
  // whichever driver they bring.
  std::call_once(once, [&driver] {
    CmpDoc* doc = nullptr;
    if (driver.New(&doc) != 0) return;
    const bool got = driver.GetIO(doc, &Inner) == 0;
    driver.Free(doc);
    if (!got || Inner.Open == nullptr || Inner.Create == nullptr || Inner.Close == nullptr ||
        Inner.Read == nullptr || Inner.Write == nullptr || Inner.Seek == nullptr)
      return;
    table = Inner;
    table.Open = HashOpen;
    table.Create = HashCreate;
    table.Close = HashClose;
    table.Read = HashRead;
    table.Write = HashWrite;
    table.Seek = HashSeek;
    // A missing delete stays null in the copy, as HashDelete would call through a null pointer.
    if (Inner.Delete != nullptr) table.Delete = HashDelete;
    made = true;
  });
  return made ? &table : nullptr;
}
