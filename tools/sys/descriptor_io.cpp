// The lent descriptors, one slot each, handles their slot's number plus one. The
// operations look a slot up under one lock and do their I/O outside it, so jobs on
// several threads write their outputs at once.
#include "descriptor_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <mutex>
#include <vector>

#include "viv_errors.h"

namespace {

// A slot's place in Slots is what a handle stands for, so an ended loan's slot is emptied and used
// again, not erased: erasing would shift the handles of the loans after it.
struct Slot {
  std::string name;
  int fd = -1;  // -1: the slot is free
};

// Guards Slots and the loans' counter. It is not recursive: SlotNamed expects it held, while
// DescriptorOf takes it itself and must not be called with it held.
std::mutex Lock;
std::vector<Slot> Slots;

int SlotNamed(const char* name) {
  for (size_t i = 0; i < Slots.size(); ++i)
    if (Slots[i].fd >= 0 && Slots[i].name == name) return static_cast<int>(i);
  return -1;
}

// Handle 1 is slot 0, so 0 is no handle. A handle outside the slots gives -1, and so does a free
// slot, whose fd is -1 already.
int DescriptorOf(FileHandle handle) {
  std::lock_guard<std::mutex> hold(Lock);
  if (handle <= 0 || static_cast<size_t>(handle) > Slots.size()) return -1;
  return Slots[static_cast<size_t>(handle) - 1].fd;
}

// Rewinds the descriptor so that each opening starts at byte 0, after emptying it for Create. A
// descriptor that cannot seek, such as a pipe, gives refusal, as an unknown name does.
FileHandle Lookup(const char* name, bool empty, int32_t refusal) {
  if (name == nullptr) return ERR_INVALID_ARG;
  std::lock_guard<std::mutex> hold(Lock);
  const int slot = SlotNamed(name);
  if (slot < 0) return refusal;
  const int fd = Slots[static_cast<size_t>(slot)].fd;
#if defined(_WIN32)
  const bool ready = (!empty || _chsize(fd, 0) == 0) && _lseek(fd, 0, SEEK_SET) == 0;
#else
  const bool ready = (!empty || ftruncate(fd, 0) == 0) && lseek(fd, 0, SEEK_SET) == 0;
#endif
  return ready ? slot + 1 : refusal;
}

FileHandle VIV_API Create(const char* name, uint32_t, uint32_t, uint32_t, uint32_t) {
  return Lookup(name, true, ERR_CREATE);
}

int32_t VIV_API Delete(const char*, uint32_t) { return ERR_DELETE; }

FileHandle VIV_API Open(const char* name, uint32_t, uint32_t, const char*, uint32_t) {
  return Lookup(name, false, ERR_OPEN);
}

int32_t VIV_API Close(FileHandle handle) { return DescriptorOf(handle) >= 0 ? 0 : ERR_BAD_HANDLE; }

// Goes on after a short write: of 100000 bytes, a first write of 65536 leaves 34464 for the next.
// A failure returns the code alone, though earlier bytes may have been written.
int32_t VIV_API Write(FileHandle handle, const void* bytes, uint32_t count) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return ERR_BAD_HANDLE;
  const uint8_t* at = static_cast<const uint8_t*>(bytes);
  uint32_t left = count;
  while (left > 0) {
#if defined(_WIN32)
    const int wrote = _write(fd, at, left);
#else
    const ssize_t wrote = write(fd, at, left);
#endif
    if (wrote <= 0) return wrote < 0 && errno == ENOSPC ? ERR_DISK_FULL : ERR_WRITE;
    at += wrote;
    left -= static_cast<uint32_t>(wrote);
  }
  return static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count);
}

// Reads on until count bytes are there or the file ends, so a short read from the system is not
// mistaken for the end; 0 means nothing was left.
int32_t VIV_API Read(FileHandle handle, void* buffer, uint32_t count) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return ERR_BAD_HANDLE;
  uint8_t* at = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
#if defined(_WIN32)
    const int got = _read(fd, at + done, count - done);
#else
    const ssize_t got = read(fd, at + done, count - done);
#endif
    if (got < 0) return ERR_READ;
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done > INT32_MAX ? INT32_MAX : done);
}

int32_t VIV_API Seek(FileHandle handle, int32_t offset, uint32_t origin) {
  const int fd = DescriptorOf(handle);
  if (fd < 0) return ERR_BAD_HANDLE;
  const int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR
                     : origin == SEEK_FROM_END ? SEEK_END : -1;
  if (whence < 0) return ERR_INVALID_ARG;
#if defined(_WIN32)
  const int64_t at = _lseeki64(fd, offset, whence);
#else
  const int64_t at = lseek(fd, offset, whence);
#endif
  // The position is the return value, so one past INT32_MAX cannot be told and counts as a failed
  // seek.
  return at < 0 || at > INT32_MAX ? ERR_SEEK : static_cast<int32_t>(at);
}

}  // namespace

DescriptorLoan::DescriptorLoan(int fd) {
  static uint64_t made = 0;  // under the lock
  std::lock_guard<std::mutex> hold(Lock);
  // The number is not used twice, so a name kept from an ended loan finds nothing, even when its
  // slot holds a new loan.
  name_ = "cmptool-lent-" + std::to_string(++made);
  for (Slot& slot : Slots) {
    if (slot.fd < 0) {
      slot = {name_, fd};
      return;
    }
  }
  Slots.push_back({name_, fd});
}

DescriptorLoan::~DescriptorLoan() {
  std::lock_guard<std::mutex> hold(Lock);
  const int slot = SlotNamed(name_.c_str());
  if (slot >= 0) Slots[static_cast<size_t>(slot)] = Slot{};
}

IOFns DescriptorIOTable() {
  IOFns table{};
  table.version = IOFNS_VERSION;
  table.Create = Create;
  table.Delete = Delete;
  table.Open = Open;
  table.Close = Close;
  table.Write = Write;
  table.Read = Read;
  table.Seek = Seek;
  return table;
}
