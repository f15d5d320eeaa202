// The hashing I/O tables. The driver calls its table on the thread that drives the
// document, so the handles being hashed are kept per thread, a few at a time (a
// conversion has at most an input and an output open at once). Each table passes its
// calls to the table it is over, one for the inputs, one for the outputs.
#include "hashing_io.h"

#include <mutex>

#include "job.h"

namespace {

// Wraps driver I/O tables so that bytes are hashed as they pass. Over saves the wrapped table in
// Inner under its side and returns a copy whose calls lead to the Hash functions. An open or
// create that succeeds under a job wanting hashes claims a slot in Handles; reads, writes and
// seeks then find that slot by side and handle and keep its position current, and close frees it.
// Inner is shared by all threads, while Handles belongs to one, so a handle must be used on the
// thread that opened it to be hashed.
enum Side { INPUTS, OUTPUTS, LENT_INPUTS };

IOFns Inner[3]{};

struct Tracked {
  Side side = INPUTS;  // the tables' handles may have the same values
  FileHandle handle = -1;
  // Null marks a free slot; otherwise it points into the job's record, which must outlive the open
  // handle.
  PassingHash* hash = nullptr;
  uint64_t position = 0;
  uint64_t end = 0;  // the size a seek to the end found
  bool reading = false;
};

enum : size_t { TRACKED = 4 };
thread_local Tracked Handles[TRACKED];

Tracked* Find(Side side, FileHandle handle) {
  for (Tracked& tracked : Handles)
    if (tracked.hash != nullptr && tracked.side == side && tracked.handle == handle) return &tracked;
  return nullptr;
}

// With every slot taken, the handle goes untracked and its calls pass through unhashed.
void Track(Side side, FileHandle handle, PassingHash* hash, bool reading) {
  for (Tracked& tracked : Handles) {
    if (tracked.hash == nullptr) {
      tracked = Tracked{side, handle, hash, 0, 0, reading};
      // A document opened again under the same job is hashed afresh, not added to the earlier
      // pass.
      hash->Restart();
      return;
    }
  }
}

template <Side SIDE>
FileHandle VIV_API HashOpen(const char* name, uint32_t modArg, uint32_t third, const char* baseUrl, uint32_t mode) {
  const FileHandle handle = Inner[SIDE].Open(name, modArg, third, baseUrl, mode);
  JobRecord* job = ActiveJob();
  if (SIDE != OUTPUTS && handle >= 0 && job != nullptr && job->wantHashes) {
    Track(SIDE, handle, &job->input, true);
    job->inputSeen = true;
  }
  return handle;
}

template <Side SIDE>
FileHandle VIV_API HashCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth, uint32_t mode) {
  const FileHandle handle = Inner[SIDE].Create(name, modArg, third, fourth, mode);
  JobRecord* job = ActiveJob();
  if (SIDE == OUTPUTS && handle >= 0 && job != nullptr && job->wantHashes) Track(SIDE, handle, &job->output, false);
  return handle;
}

template <Side SIDE>
int32_t VIV_API HashClose(FileHandle handle) {
  Tracked* tracked = Find(SIDE, handle);
  if (tracked != nullptr) {
    JobRecord* job = ActiveJob();
    if (job != nullptr && tracked->reading) job->inputSize = tracked->end;
    // Freed before the inner close, so a later open that gets the same handle value cannot match
    // this slot.
    tracked->hash = nullptr;
  }
  return Inner[SIDE].Close(handle);
}

template <Side SIDE>
int32_t VIV_API HashRead(FileHandle handle, void* buffer, uint32_t count) {
  const int32_t result = Inner[SIDE].Read(handle, buffer, count);
  Tracked* tracked = Find(SIDE, handle);
  if (tracked != nullptr && result > 0) {
    if (tracked->reading) tracked->hash->Pass(tracked->position, buffer, static_cast<size_t>(result));
    // Advances by what was read, not what was asked: 100 bytes got of 4096 wanted move the
    // position by 100.
    tracked->position += static_cast<uint32_t>(result);
  }
  return result;
}

template <Side SIDE>
int32_t VIV_API HashWrite(FileHandle handle, const void* bytes, uint32_t count) {
  const int32_t result = Inner[SIDE].Write(handle, bytes, count);
  Tracked* tracked = Find(SIDE, handle);
  // Any result that is not negative counts as all count bytes written.
  if (tracked != nullptr && result >= 0) {
    if (!tracked->reading) tracked->hash->Pass(tracked->position, bytes, count);
    tracked->position += count;
  }
  return result;
}

template <Side SIDE>
int32_t VIV_API HashSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  const int32_t result = Inner[SIDE].Seek(handle, offset, origin);
  Tracked* tracked = Find(SIDE, handle);
  if (tracked != nullptr && result >= 0) {
    tracked->position = static_cast<uint32_t>(result);
    // A seek of 0 from the end that returns 5000 sets end to 5000; a following seek to the start
    // resets position alone, so close can still report the size.
    if (origin == SEEK_FROM_END && offset == 0) tracked->end = tracked->position;
  }
  return result;
}

template <Side SIDE>
int32_t VIV_API HashDelete(const char* name, uint32_t modArg) {
  return Inner[SIDE].Delete(name, modArg);
}

template <Side SIDE>
IOFns Over(const IOFns& inner) {
  Inner[SIDE] = inner;
  IOFns table = inner;
  table.Open = HashOpen<SIDE>;
  table.Create = HashCreate<SIDE>;
  table.Close = HashClose<SIDE>;
  table.Read = HashRead<SIDE>;
  table.Write = HashWrite<SIDE>;
  table.Seek = HashSeek<SIDE>;
  // A null Delete stays null, so the driver still sees that the inner table has none.
  if (inner.Delete != nullptr) table.Delete = HashDelete<SIDE>;
  return table;
}

bool Complete(const IOFns& table) {
  return table.Open != nullptr && table.Create != nullptr && table.Close != nullptr && table.Read != nullptr &&
         table.Write != nullptr && table.Seek != nullptr;
}

}  // namespace

// A short-lived document is made just to copy out the driver's table. The attempt runs once: if it
// fails, later calls return null too.
const IOFns* HashingInputIO(const DriverEntries& driver) {
  static std::once_flag once;
  static bool made = false;
  static IOFns table{};
  std::call_once(once, [&driver] {
    CmpDoc* doc = nullptr;
    if (driver.New(&doc) != 0) return;
    IOFns own{};
    const bool got = driver.GetIO(doc, &own) == 0;
    driver.Free(doc);
    if (!got || !Complete(own)) return;
    table = Over<INPUTS>(own);
    made = true;
  });
  return made ? &table : nullptr;
}

namespace {

// Over a table the tool gives the driver, the same one every call.
template <Side SIDE>
IOFns HashedIO(const IOFns& inner) {
  JobRecord* job = ActiveJob();
  if (job == nullptr || !job->wantHashes || !Complete(inner)) return inner;
  static std::once_flag once;
  static IOFns table{};
  // Each side has its own flag and table, and the first inner table given is kept for the whole
  // process.
  std::call_once(once, [&inner] { table = Over<SIDE>(inner); });
  return table;
}

}  // namespace

IOFns HashedOutputIO(const IOFns& outputs) { return HashedIO<OUTPUTS>(outputs); }

IOFns HashedInputIO(const IOFns& inputs) { return HashedIO<LENT_INPUTS>(inputs); }
