// The host side of the fuzz targets, on the one host binding: the driver's entry table
// bound through TevIFSetup, the in-memory I/O table behind the counting and faulting
// one, and on top of both a checking layer of the targets' own that stops the run
// when the driver calls with a handle it does not hold.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "client/counting_io.h"
#include "client/driver_entries.h"
#include "client/memory_io.h"

// A broken invariant is a finding: report it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);            \
      abort();                                                                            \
    }                                                                                     \
  } while (0)

// The driver's entry table, bound once from the driver's code linked into the target.
const DriverEntries& FuzzDriver();

// One run's I/O on one document: the in-memory store emptied, and on the document the
// in-memory table, counted and faulted, under the checking layer. Every operation but
// Create and Open must come with a handle that Create or Open gave and no Close has
// retired (handles are never given twice in a run), names are never null, a Write
// with bytes to write has them. One is alive at a time.
class FuzzIO {
 public:
  explicit FuzzIO(CmpDoc* doc);
  ~FuzzIO();
  FuzzIO(const FuzzIO&) = delete;
  FuzzIO& operator=(const FuzzIO&) = delete;

  // The nth call of op from now returns code and touches nothing; a Read planned with
  // code 0 gets at most shortCount bytes instead. A new plan replaces the old one; nth
  // 0 plans nothing.
  void Plan(IOOp op, uint32_t nth, int32_t code, uint32_t shortCount = 0);
  bool Armed() const;  // planned and not happened yet
  bool Fired() const;  // planned and happened
  IOOp PlannedOp() const { return plannedOp_; }
  int32_t PlannedCode() const { return plannedCode_; }

  uint64_t Count(IOOp op) const { return counter_->Count(op); }
  uint32_t OpenHandles() const;
  uint32_t LargestRead() const;

 private:
  std::unique_ptr<IOCounter> counter_;
  bool planned_ = false;
  IOOp plannedOp_ = IO_OPEN;
  int32_t plannedCode_ = 0;
};

// The bytes stored under name, empty when there are none.
std::vector<uint8_t> FuzzFile(const std::string& name);
bool FuzzFileExists(const std::string& name);

// Input consumed a byte at a time; 0 once it runs out.
struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word16() { return Byte() | (static_cast<uint32_t>(Byte()) << 8); }
  bool Done() const { return at >= size; }
};
