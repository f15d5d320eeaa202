// A counting I/O table for tests and benchmarks: it wraps the table a document has,
// passes every call on, counts and records each one, and can make a planned call
// fail or read short. One is active at a time; it stops counting when it goes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "client/driver_entries.h"

// The operations of an I/O table, by name.
enum IOOp : uint8_t {
  IO_CREATE,
  IO_DELETE,
  IO_OPEN,
  IO_CLOSE,
  IO_WRITE,
  IO_READ,
  IO_SEEK,
  IO_OP_COUNT,
  IO_ANY = IO_OP_COUNT,  // in a fault plan: a call of any operation
};

// "Create", "Delete", "Open", "Close", "Write", "Read", "Seek", "any".
const char* IOOpName(IOOp op);

// One call through the table.
struct IOCall {
  IOOp op;
  int32_t offset;    // Seek's offset
  uint32_t arg;      // Read and Write count, Seek origin, Open and Create mode
  int32_t result;
  std::string name;  // Open, Create and Delete: the name passed
};

class IOCounter {
 public:
  // Wraps doc's current table; the document uses the counting one from now on. With
  // record false only the counts are kept.
  IOCounter(const DriverEntries& entries, CmpDoc* doc, bool record = true);
  // The document keeps the counting table, which passes calls straight on from then.
  ~IOCounter();
  IOCounter(const IOCounter&) = delete;
  IOCounter& operator=(const IOCounter&) = delete;

  // Puts the counting table on one more document, whose own table must be the one
  // this counter wraps; its calls count here too.
  void Install(CmpDoc* doc);

  // The nth call (1 = the next) of op from now returns code instead of reaching the
  // file; IO_ANY counts calls of every operation.
  void Fail(IOOp op, uint32_t nth, int32_t code);
  // The nth Read from now gets at most count bytes.
  void ShortRead(uint32_t nth, uint32_t count);
  // Planned faults and short reads that have not happened yet.
  size_t Planned() const;
  // Forgets the planned faults and short reads that have not happened.
  void ClearPlans();

  std::vector<IOCall> Of(IOOp op) const;
  uint64_t Count(IOOp op) const { return counts[op]; }
  uint64_t Total() const;
  // Zeroes the counts and forgets the recorded calls.
  void Reset();

  std::vector<IOCall> calls;
  uint64_t counts[IO_OP_COUNT] = {};
  IOFns inner{};
  bool record;

 private:
  const DriverEntries& entries;
};
