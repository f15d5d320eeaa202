// Planned faults at each seam, over the hooks of tests/support/faults (system calls,
// allocations), the tag library stand-in and the counting I/O table.
#include "faults/fault_seams.h"

#include "standins/taglib/taglib_test.h"
#include "support/faults.h"

std::vector<FaultPoint> FaultPoints(Seam seam) {
  const uint32_t error = FAULT_SYSTEM_ERROR;
  switch (seam) {
    case SEAM_SYSTEM:
      // CloseHandle fails the way a close that could not write back fails: the handle
      // is gone all the same.
      return {{SEAM_SYSTEM, FAULT_CREATE, error, "CreateFileA"},
              {SEAM_SYSTEM, FAULT_READ, error, "ReadFile"},
              {SEAM_SYSTEM, FAULT_WRITE, error, "WriteFile"},
              {SEAM_SYSTEM, FAULT_WRITE, 0, "WriteFile, short"},
              {SEAM_SYSTEM, FAULT_SEEK, error, "SetFilePointer"},
              {SEAM_SYSTEM, FAULT_CLOSE_LATE, error, "CloseHandle"},
              {SEAM_SYSTEM, FAULT_LOAD, error, "LoadLibrary"},
              {SEAM_SYSTEM, FAULT_PROC, error, "GetProcAddress"}};
    case SEAM_TAG: {
      static const struct {
        uint32_t ordinal;
        const char* name;
      } ops[] = {{TAG_ORD_CREATE, "TagCreate"},
                 {TAG_ORD_GET_FLAGS, "TagGetFlags"},
                 {TAG_ORD_GET_DATA, "TagGetData"},
                 {TAG_ORD_GET_VALUE, "TagGetValue"},
                 {TAG_ORD_SET_DATA, "TagSetData"},
                 {TAG_ORD_SET_VALUE, "TagSetValue"},
                 {TAG_ORD_LIST_CREATE, "TagListCreate"},
                 {TAG_ORD_LIST_FREE, "TagListFree"},
                 {TAG_ORD_LIST_FIND, "TagListFind"},
                 {TAG_ORD_LIST_ADD, "TagListAdd"},
                 {TAG_ORD_FORMAT_COUNT, "TagLibFormatCount"},
                 {TAG_ORD_FORMAT_NAME, "TagLibFormatName"}};
      std::vector<FaultPoint> points;
      for (const auto& op : ops) points.push_back({SEAM_TAG, op.ordinal, 0, op.name});
      return points;
    }
    case SEAM_IO:
      return {{SEAM_IO, IO_ANY, 0, "any I/O table call"}, {SEAM_IO, IO_READ, 0, "Read, short"}};
    case SEAM_ALLOC:
      return {{SEAM_ALLOC, 0, 0, "LocalAlloc or GlobalAlloc"}};
  }
  return {};
}

const char* SeamName(Seam seam) {
  static const char* const names[] = {"SystemCalls", "TagLibrary", "IOTable", "Allocations"};
  return names[seam];
}

PlannedFault::PlannedFault(const FaultPoint& where, uint32_t nthCall) : point(where), nth(nthCall) {}

PlannedFault::~PlannedFault() { Disarm(); }

void PlannedFault::Arm() {
  FaultReset();
  TagTestReset();
  if (nth == 0) return;
  switch (point.seam) {
    case SEAM_SYSTEM:
      FaultFailFileOp(static_cast<FaultOp>(point.op), nth, point.how);
      break;
    case SEAM_TAG:
      TagTestFailCall(point.op, nth, FAULT_TAG_CODE);
      break;
    case SEAM_ALLOC:
      FaultFailAllocation(nth);
      break;
    case SEAM_IO:
      break;  // armed when the document exists
  }
}

namespace {

IOFns DriverTable{};

// The counting table is a host's table, so the driver gives its Create mode 0. The
// host of these runs keeps every file that is there, as a host table that must not
// replace one does: it asks the driver's own Create for a new file.
FileHandle VIV_API KeepingCreate(const char* name, uint32_t modArg, uint32_t third,
                                 uint32_t fourth, uint32_t mode) {
  return DriverTable.Create(name, modArg, third, fourth, mode | IO_CREATE_NEW);
}

}  // namespace

void PlannedFault::Attach(CmpDoc* doc) {
  if (point.seam != SEAM_IO) return;
  Driver().GetIO(doc, &DriverTable);
  IOFns keeping = DriverTable;
  keeping.Create = KeepingCreate;
  Driver().SetIO(doc, &keeping);
  io_.reset(new CountingIO(doc));
  if (nth == 0) return;
  if (point.op == IO_READ) {
    io_->ShortRead(nth, FAULT_SHORT_READ);
  } else {
    io_->Fail(IO_ANY, nth, FAULT_IO_CODE);
  }
}

void PlannedFault::Pause() {
  if (point.seam != SEAM_TAG) return;
  pausedAt_ = TagTestCallCount(point.op);
  TagTestFailCall(point.op, 0, 0);
}

void PlannedFault::Resume() {
  if (point.seam != SEAM_TAG) return;
  hostCalls_ += TagTestCallCount(point.op) - pausedAt_;
  const uint32_t done = Calls();
  if (nth != 0 && done < nth) TagTestFailCall(point.op, nth - done, FAULT_TAG_CODE);
}

uint32_t PlannedFault::Calls() const {
  if (disarmed_) return callsAtDisarm_;
  switch (point.seam) {
    case SEAM_SYSTEM:
      return FaultFileOpCalls(static_cast<FaultOp>(point.op));
    case SEAM_TAG:
      return TagTestCallCount(point.op) - hostCalls_;
    case SEAM_IO:
      if (!io_) return 0;
      return static_cast<uint32_t>(point.op == IO_READ ? io_->Count(IO_READ) : io_->calls.size());
    case SEAM_ALLOC:
      return FaultAllocationCalls();
  }
  return 0;
}

int32_t PlannedFault::CloseCode() const {
  if (point.seam == SEAM_IO) return FAULT_IO_CODE;
  if (point.seam == SEAM_SYSTEM && point.op == FAULT_CLOSE_LATE) return ERR_CLOSE;
  return 0;
}

bool PlannedFault::KeepsAList() const {
  return point.seam == SEAM_TAG && point.op == TAG_ORD_LIST_FREE && Fired();
}

void PlannedFault::Disarm() {
  if (disarmed_) return;
  callsAtDisarm_ = Calls();
  disarmed_ = true;
  for (uint32_t op = 0; op < FAULT_OP_COUNT; ++op) FaultFailFileOp(static_cast<FaultOp>(op), 0, 0);
  FaultFailAllocation(0);
  if (point.seam == SEAM_TAG) TagTestFailCall(point.op, 0, 0);
  io_.reset();  // its calls are counted above
}
