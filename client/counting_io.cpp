// The counting I/O table: seven pass-through operations, a list of planned faults.
#include "client/counting_io.h"

namespace {

// The one active counter, and the table it wraps (kept after the counter goes, so a
// document that outlives its counter still reaches its file).
IOCounter* Active = nullptr;
IOFns Inner;

// A plan either returns code without reaching the file or, when isShort is set, caps a read at
// shortCount bytes.
struct PlannedFault {
  IOOp op;
  uint32_t countdown;
  int32_t code;
  uint32_t shortCount;
  bool isShort;
};
std::vector<PlannedFault> Faults;

// The planned fault that fires for this call of op, if any.
struct Fired {
  bool fired;
  int32_t code;
  bool isShort;
  uint32_t shortCount;
};

// Each matching plan met on the way loses one from its countdown, and the first to reach zero
// fires and ends the search. A countdown of 3 lets two matching calls pass and fires on the third.
// It must start at 1 or more, since it is lowered before it is tested.
Fired FaultFor(IOOp op) {
  for (size_t i = 0; i < Faults.size(); ++i) {
    PlannedFault& fault = Faults[i];
    if (fault.op != op && fault.op != IO_ANY) continue;
    if (--fault.countdown == 0) {
      // Copied out first, because the erase invalidates the reference; erasing makes a plan fire
      // once.
      const Fired fired = {true, fault.code, fault.isShort, fault.shortCount};
      Faults.erase(Faults.begin() + static_cast<long>(i));
      return fired;
    }
  }
  return {false, 0, false, 0};
}

// Hands result back unchanged, so the operations can return through it with or without an active
// counter. Calls that a fault answered are counted too.
int32_t Record(IOOp op, int32_t offset, uint32_t arg, int32_t result, const char* name = nullptr) {
  if (Active == nullptr) return result;
  ++Active->counts[op];
  // A null name becomes an empty string, since std::string cannot be built from null.
  if (Active->record) Active->calls.push_back({op, offset, arg, result, name != nullptr ? name : ""});
  return result;
}

FileHandle VIV_API CountCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth,
                               uint32_t mode) {
  if (const Fired f = FaultFor(IO_CREATE); f.fired) return Record(IO_CREATE, 0, mode, f.code, name);
  return Record(IO_CREATE, 0, mode, Inner.Create(name, modArg, third, fourth, mode), name);
}

int32_t VIV_API CountDelete(const char* name, uint32_t modArg) {
  if (const Fired f = FaultFor(IO_DELETE); f.fired) return Record(IO_DELETE, 0, 0, f.code, name);
  return Record(IO_DELETE, 0, 0, Inner.Delete(name, modArg), name);
}

FileHandle VIV_API CountOpen(const char* name, uint32_t modArg, uint32_t third, const char* base,
                             uint32_t mode) {
  if (const Fired f = FaultFor(IO_OPEN); f.fired) return Record(IO_OPEN, 0, mode, f.code, name);
  return Record(IO_OPEN, 0, mode, Inner.Open(name, modArg, third, base, mode), name);
}

int32_t VIV_API CountClose(FileHandle handle) {
  // Closing before the fault check means a planned failure changes only the reported result and
  // leaks no handle.
  const int32_t real = Inner.Close(handle);  // the file is always closed
  if (const Fired f = FaultFor(IO_CLOSE); f.fired) return Record(IO_CLOSE, 0, 0, f.code);
  return Record(IO_CLOSE, 0, 0, real);
}

int32_t VIV_API CountWrite(FileHandle handle, const void* bytes, uint32_t count) {
  if (const Fired f = FaultFor(IO_WRITE); f.fired) return Record(IO_WRITE, 0, count, f.code);
  return Record(IO_WRITE, 0, count, Inner.Write(handle, bytes, count));
}

int32_t VIV_API CountRead(FileHandle handle, void* buffer, uint32_t count) {
  if (const Fired f = FaultFor(IO_READ); f.fired) {
    if (!f.isShort) return Record(IO_READ, 0, count, f.code);
    // The smaller of the two: a request for 8192 with a shortCount of 100 asks the file for 100,
    // while the record keeps 8192 as its argument.
    const uint32_t shortened = count < f.shortCount ? count : f.shortCount;
    return Record(IO_READ, 0, count, Inner.Read(handle, buffer, shortened));
  }
  return Record(IO_READ, 0, count, Inner.Read(handle, buffer, count));
}

int32_t VIV_API CountSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  if (const Fired f = FaultFor(IO_SEEK); f.fired) return Record(IO_SEEK, offset, origin, f.code);
  return Record(IO_SEEK, offset, origin, Inner.Seek(handle, offset, origin));
}

}  // namespace

const char* IOOpName(IOOp op) {
  static const char* const names[] = {"Create", "Delete", "Open", "Close", "Write", "Read", "Seek", "any"};
  // IO_ANY equals IO_OP_COUNT, so it indexes the last name; the names must follow the enum's
  // order.
  return op <= IO_ANY ? names[op] : "?";
}

IOCounter::IOCounter(const DriverEntries& driver, CmpDoc* doc, bool recordCalls)
    : record(recordCalls), entries(driver) {
  entries.GetIO(doc, &inner);
  // Set before Install, so the counting functions have a table to call once the document can reach
  // them. The document must not already carry the counting table, or those functions would call
  // themselves.
  Inner = inner;
  Install(doc);
  Faults.clear();
  Active = this;
}

void IOCounter::Install(CmpDoc* doc) {
  // Starting from the wrapped table keeps whatever fields the seven assignments do not replace.
  IOFns counting = inner;
  counting.Create = CountCreate;
  counting.Delete = CountDelete;
  counting.Open = CountOpen;
  counting.Close = CountClose;
  counting.Write = CountWrite;
  counting.Read = CountRead;
  counting.Seek = CountSeek;
  entries.SetIO(doc, &counting);
}

IOCounter::~IOCounter() {
  Faults.clear();
  // A newer counter may have taken over, and it must stay active.
  if (Active == this) Active = nullptr;
}

void IOCounter::Fail(IOOp op, uint32_t nth, int32_t code) { Faults.push_back({op, nth, code, 0, false}); }

void IOCounter::ShortRead(uint32_t nth, uint32_t count) { Faults.push_back({IO_READ, nth, 0, count, true}); }

size_t IOCounter::Planned() const { return Faults.size(); }

void IOCounter::ClearPlans() { Faults.clear(); }

// Copies in call order; empty when recording is off.
std::vector<IOCall> IOCounter::Of(IOOp op) const {
  std::vector<IOCall> out;
  for (const IOCall& call : calls)
    if (call.op == op) out.push_back(call);
  return out;
}

uint64_t IOCounter::Total() const {
  uint64_t total = 0;
  for (uint64_t count : counts) total += count;
  return total;
}

// Planned faults stay, with their countdowns where they were.
void IOCounter::Reset() {
  calls.clear();
  for (uint64_t& count : counts) count = 0;
}
