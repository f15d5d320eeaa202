// The seams at which a whole host run can be made to fail once: the system calls of
// the driver module, the tag library's operations, the document's I/O table and the
// driver's allocations. One PlannedFault stands for "the nth call at this point fails".
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "standins/taglib/tag_errors.h"
#include "support/driver_host.h"
#include "viv_errors.h"
#include "vivere.h"

enum Seam : uint32_t { SEAM_SYSTEM, SEAM_TAG, SEAM_IO, SEAM_ALLOC };

// One place to fail: a seam and, within it, an operation: a FaultOp for system calls
// (how fails: the system error, 0 for a write that stores half its bytes), the
// ordinal for tag operations, for the I/O table '*' (the nth call of any operation
// returns FAULT_IO_CODE) or 'R' (the nth read gives at most FAULT_SHORT_READ bytes);
// every allocation counts.
struct FaultPoint {
  Seam seam;
  uint32_t op;
  uint32_t how;
  const char* name;
};

// The points of a seam, in a fixed order.
std::vector<FaultPoint> FaultPoints(Seam seam);
const char* SeamName(Seam seam);

// What a failing call reports at each seam: the system error given to a failing system
// call, the tag library's code, the I/O table's code.
enum : int32_t {
  FAULT_SYSTEM_ERROR = 31,  // ERROR_GEN_FAILURE: mapped to each operation's own code
  FAULT_TAG_CODE = TAG_ERR_NO_MEMORY,
  FAULT_IO_CODE = ERR_SYSTEM,
  FAULT_SHORT_READ = 8,  // fewer than any read of the driver asks for
};

// The nth call at point fails; nth 0 plans nothing and only counts. Calls the host
// makes itself (inside Pause and Resume) are neither counted nor failed.
class PlannedFault {
 public:
  PlannedFault(const FaultPoint& point, uint32_t nth);
  ~PlannedFault();
  PlannedFault(const PlannedFault&) = delete;
  PlannedFault& operator=(const PlannedFault&) = delete;

  // Resets every hook and arms the fault; called before the host's first call.
  void Arm();
  // A document was made: an I/O-table fault installs its counting table on it.
  void Attach(CmpDoc* doc);
  // Around the host's own tag-library calls.
  void Pause();
  void Resume();
  // The driver's calls at this point so far.
  uint32_t Calls() const;
  bool Fired() const { return nth != 0 && Calls() >= nth; }
  // The code the document close must return when this fault fires inside it, or 0
  // when no failure there can reach the close's result.
  int32_t CloseCode() const;
  // Disarms every hook, so the checks after a run go unhindered; Calls() keeps its
  // count from here on.
  void Disarm();
  // A tag list that the library failed to free stays: one more live list is its doing.
  bool KeepsAList() const;

  const FaultPoint point;
  const uint32_t nth;

 private:
  bool disarmed_ = false;
  uint32_t callsAtDisarm_ = 0;
  uint32_t hostCalls_ = 0;
  uint32_t pausedAt_ = 0;
  std::unique_ptr<CountingIO> io_;
};
