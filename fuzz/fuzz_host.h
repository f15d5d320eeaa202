// The host side of the fuzz targets: the driver bound through TevIFSetup as a host
// binds it, and an in-memory I/O table over a few named files that counts its calls,
// fails planned ones and checks that the driver only ever uses handles it holds.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "vivere.h"

// A broken invariant is a finding: report it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);            \
      abort();                                                                            \
    }                                                                                     \
  } while (0)

// The entries the targets call, typed.
struct FuzzEntries {
  VivEreNewFn create;
  VivEreDocFn release;
  VivEreDocFn error;
  VivEreDocFn open;
  VivEreDocFn close;
  VivEreTagsFn tags;
  VivEreSetIOFnsFn setIO;
  VivErePageOpenFn pageOpen;
  VivErePageFn pageReset;
  VivErePageFn pageClose;
  VivErePageReadFn pageRead;
  VivErePageWriteFn pageWrite;
  VivErePageGetDataFn pageGetData;
};

// The driver's entry table, bound once.
const FuzzEntries& FuzzDriver();

// The I/O operations, as the in-memory table counts and fails them.
enum FuzzOp : uint32_t {
  FUZZ_CREATE, FUZZ_DELETE, FUZZ_OPEN, FUZZ_CLOSE, FUZZ_WRITE, FUZZ_READ, FUZZ_SEEK,
  FUZZ_OP_COUNT
};

// The in-memory files and the handles open on them. One store serves one run.
struct FuzzStore {
  std::map<std::string, std::vector<uint8_t>> files;
  struct Handle {
    std::string name;
    int64_t position = 0;
    bool open = false;
  };
  std::vector<Handle> handles;  // handle h is handles[h - 1]; closed ones stay retired
  uint32_t calls[FUZZ_OP_COUNT] = {};
  uint32_t largestRead = 0;
  // A planned fault: the nth call of op from when it was planned returns code, and
  // touches nothing. A read fault with code 0 gives at most `shortBytes` instead.
  bool faultArmed = false;
  FuzzOp faultOp = FUZZ_OPEN;
  uint32_t faultIn = 0;
  int32_t faultCode = 0;
  uint32_t shortBytes = 0;
  bool faultFired = false;  // the planned fault has happened

  void Plan(FuzzOp op, uint32_t nth, int32_t code, uint32_t shortCount = 0);
  uint32_t OpenHandles() const;
};

// The store the table works on; Reset gives a fresh one.
FuzzStore& Store();
void FuzzStoreReset();
// The in-memory table: every operation but Create and Open is called with a handle
// that Create or Open gave and that no Close has retired.
IOFns FuzzTable();

// Input consumed a byte at a time; 0 once it runs out.
struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word16() { return Byte() | (static_cast<uint32_t>(Byte()) << 8); }
  bool Done() const { return at >= size; }
};

// Checks that the harness holds only in a tree where a known driver fault has been
// mended name themselves; FUZZ_LENIENT (comma-separated names) lists those a run
// tolerates, each counted and reported once instead of aborting.
bool FuzzExpect(bool cond, const char* name, const char* what);
