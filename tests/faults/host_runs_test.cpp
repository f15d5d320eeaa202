// Whole host runs with one call failing: each run goes once without a fault to count
// the calls at a point, then again and again with its 1st, 2nd, 3rd... call there
// failing, until a run makes fewer calls than the one planned to fail. Every run must end each step in an allowed code, leave a
// file it must not change as it was (and never put wrong bytes in a file it writes),
// release every list, tag, block and file handle, and still close and free its
// document.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/mem_module.h"
#include "faults/fault_seams.h"
#include "standins/taglib/tag_errors.h"
#include "standins/taglib/taglib_test.h"
#include "support/driver_host.h"
#include "support/faults.h"
#include "support/page_support.h"
#if !defined(_WIN32)
#include "viv_platform_hooks.h"
#endif

namespace {

// The steps a host run is made of. A run stops at the first step that fails, as a
// host that gives up would, and then closes everything (END).
enum Step : uint8_t {
  END,
  OPEN,        // VivEreDocOpen
  PAGE_READ,   // VivErePageOpen for reading
  PAGE_WRITE,  // VivErePageOpen for writing; the host sets width and length
  READ_ALL,    // page reads of 1000 bytes to the end of the data
  RESET,       // VivErePageReset of a page being read
  WRITE,       // the page's data in two writes
  DOC_CLOSE,   // VivEreDocClose with the page still open
  REOPEN,      // VivEreDocClose, then VivEreDocOpen of the same document
};

// Where the document lies: a local file or a "mem://" name, there before the run or not.
enum Place : uint8_t { LOCAL_OLD, LOCAL_NEW, MEM_OLD, MEM_NEW };

// What the run may do to the document's bytes.
enum FileRule : uint8_t {
  KEEP,      // nothing: byte for byte as before
  NEW_PAGE,  // a whole run leaves header and data; a failed one a start of them, nothing wrong
  OVER,      // as NEW_PAGE over the old bytes, whose tail stays; a failed open changes nothing
};

struct HostRun {
  const char* name;
  Place place;
  Step steps[8];
  FileRule rule;
  std::vector<int32_t> allowed;  // codes a step may fail with, besides the seam's own
};

// Codes a failure at a seam reports itself.
std::vector<int32_t> SeamCodes(Seam seam) {
  switch (seam) {
    case SEAM_SYSTEM:
      return {ERR_OPEN, ERR_CREATE, ERR_READ, ERR_WRITE, ERR_DISK_FULL, ERR_SEEK, ERR_CLOSE, ERR_BAD_HANDLE};
    case SEAM_TAG:
      return {FAULT_TAG_CODE, TAG_ERR_BAD_HANDLE};  // a failed TagCreate: the add refuses tag 0
    case SEAM_IO:
      return {FAULT_IO_CODE};
    case SEAM_ALLOC:
      return {ERR_NO_MEMORY, ERR_SYSTEM};  // a file record's failure passes the system's error 8
  }
  return {};
}

// Codes that follow from a failure elsewhere: a failed seek makes the file look too
// short, a lost name is not found, a lost open mode opens for reading only.
const std::vector<int32_t> READ_CODES = {ERR_BAD_FORMAT, ERR_SHORT_READ, ERR_SEEK,
                                         ERR_OPEN,       ERR_CREATE,     ERR_NOT_FOUND};
const std::vector<int32_t> CREATE_CODES = {ERR_BAD_FORMAT, ERR_SEEK, ERR_OPEN, ERR_CREATE, ERR_NOT_FOUND};
const std::vector<int32_t> OVER_CODES = {ERR_BAD_FORMAT, ERR_SHORT_READ, ERR_SEEK,   ERR_OPEN,
                                         ERR_CREATE,     ERR_NOT_FOUND,  ERR_ACCESS, ERR_WRITE};

// Every document is opened with the open mode the driver object starts with (0x10002):
// create the file only when it cannot be opened.
const HostRun HOST_RUNS[] = {
    {"ReadExisting", LOCAL_OLD, {OPEN, PAGE_READ, READ_ALL, RESET, READ_ALL}, KEEP, READ_CODES},
    {"WriteNew", LOCAL_NEW, {OPEN, PAGE_WRITE, WRITE}, NEW_PAGE, CREATE_CODES},
    {"WriteOverExisting", LOCAL_OLD, {OPEN, PAGE_WRITE, WRITE}, OVER, OVER_CODES},
    {"CloseWithPageOpen", LOCAL_OLD, {OPEN, PAGE_READ, DOC_CLOSE}, KEEP, READ_CODES},
    {"CloseAndReopen", LOCAL_OLD, {OPEN, PAGE_READ, READ_ALL, REOPEN, PAGE_READ, READ_ALL}, KEEP, READ_CODES},
    {"MemReadExisting", MEM_OLD, {OPEN, PAGE_READ, READ_ALL}, KEEP, READ_CODES},
    {"MemWriteNew", MEM_NEW, {OPEN, PAGE_WRITE, WRITE}, NEW_PAGE, CREATE_CODES},
};

const uint32_t PAGE_WIDTH = 1728;
const uint32_t PAGE_LENGTH = 2200;
const uint32_t READ_REQUEST = 1000;
const uint32_t FIRST_WRITE = 100;

// The data of the document that is there before a run: three blocks of the read buffer.
std::vector<uint8_t> OldData() { return page_test::Pattern(20000); }

// The data a run writes, unlike the old data at the same places.
std::vector<uint8_t> NewData() {
  std::vector<uint8_t> data(500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// The "mem://" module's own calls, bound once before any fault is planned.
std::vector<uint8_t> MemBytes(const std::string& name) {
  uint32_t size = 0;
  if (MemModule().get(name.c_str(), nullptr, 0, &size) == ERR_NOT_FOUND) return {};
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(MemModule().get(name.c_str(), bytes.data(), size, &size), 0);
  return bytes;
}

// Lists, tags and memory blocks alive, and (natively) the open file handles.
struct Live {
  page_test::LiveCounts objects;
  int32_t handles = 0;
};

Live LiveNow() {
  Live live;
  live.objects = page_test::Live();
#if !defined(_WIN32)
  live.handles = PlatOpenHandles();
#endif
  return live;
}

struct RunResult {
  bool fired = false;
  uint32_t calls = 0;
};

// One host run with one planned fault.
class Runner {
 public:
  Runner(const HostRun& run, PlannedFault& fault, const std::string& name)
      : run_(run), fault_(fault), name_(name), allowed_(SeamCodes(fault.point.seam)) {
    allowed_.insert(allowed_.end(), run.allowed.begin(), run.allowed.end());
  }

  void Execute() {
    const DriverHost& host = Driver();
    fault_.Arm();
    if (const int32_t result = host.New(doc_.Out()); result != 0) {
      EXPECT_EQ(doc_, nullptr);
      Failed("VivEreNew", result);
      return;
    }
    fault_.Attach(doc_);
    HostCalls([&] { SetTagText(host.Tags(doc_), TAG_FILE_NAME, name_); });
    for (const Step step : run_.steps) {
      if (step == END || !Do(step)) break;
    }
    End();
  }

  bool openFailed = false;  // the first open of the document failed
  bool failed = false;      // a step failed
  int32_t code = 0;         // its code

 private:
  // The host's own tag-library calls, which no fault touches.
  template <typename Fn>
  void HostCalls(Fn fn) {
    fault_.Pause();
    fn();
    fault_.Resume();
  }

  // Records a failed step; a failure with no fault fired, or with a code not allowed,
  // is wrong.
  bool Failed(const char* what, int32_t result) {
    failed = true;
    code = result;
    EXPECT_TRUE(fault_.Fired()) << what << " failed with " << result << " and no fault fired";
    EXPECT_NE(std::find(allowed_.begin(), allowed_.end(), result), allowed_.end())
        << what << " failed with " << result;
    return false;
  }

  bool Do(Step step) {
    const DriverHost& host = Driver();
    switch (step) {
      case OPEN:
        if (const int32_t result = host.Open(doc_); result != 0) {
          openFailed = true;
          return Failed("VivEreDocOpen", result);
        }
        return true;
      case PAGE_READ:
      case PAGE_WRITE: {
        const int32_t result = host.PageOpen(doc_, &page_, 1, step == PAGE_WRITE ? 1 : 0);
        if (result != 0) {
          EXPECT_EQ(page_, nullptr) << "a failed page open stores no page";
          page_ = nullptr;
          return Failed("VivErePageOpen", result);
        }
        if (step == PAGE_WRITE) {
          HostCalls([&] {
            SetTagValue(host.Tags(page_), TAG_IMAGE_WIDTH, PAGE_WIDTH);
            SetTagValue(host.Tags(page_), TAG_IMAGE_LENGTH, PAGE_LENGTH);
          });
        }
        return true;
      }
      case READ_ALL:
        return ReadAll();
      case RESET:
        if (const int32_t result = host.PageReset(page_); result != 0)
          return Failed("VivErePageReset", result);
        return true;
      case WRITE: {
        const std::vector<uint8_t> data = NewData();
        const uint32_t pieces[2][2] = {{0, FIRST_WRITE},
                                       {FIRST_WRITE, static_cast<uint32_t>(data.size()) - FIRST_WRITE}};
        for (const auto& piece : pieces) {
          const int32_t wrote = host.PageWrite(page_, data.data() + piece[0], piece[1]);
          if (wrote == static_cast<int32_t>(piece[1])) continue;
          EXPECT_EQ(wrote, -1);
          return Failed("VivErePageWrite", host.Error(doc_));
        }
        return true;
      }
      case DOC_CLOSE:
        page_ = nullptr;  // the document's close closes it
        return CheckedClose();
      case REOPEN:
        page_ = nullptr;
        CheckedClose();  // whatever the close said, the document opens again
        if (const int32_t result = host.Open(doc_); result != 0) return Failed("VivEreDocOpen again", result);
        return true;
      case END:
        break;
    }
    return false;
  }

  // Reads in requests of READ_REQUEST bytes until the data has ended; what comes must be
  // the data's first bytes, and the whole data when nothing failed.
  bool ReadAll() {
    const DriverHost& host = Driver();
    const std::vector<uint8_t> data = OldData();
    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(READ_REQUEST);
    for (;;) {
      const int32_t count = host.PageRead(page_, chunk.data(), READ_REQUEST);
      if (count < 0) {
        EXPECT_EQ(count, -1);
        const int32_t error = host.Error(doc_);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << "wrong bytes delivered";
        if (error == ERR_END_OF_DATA && got.size() == data.size()) return true;
        return Failed("VivErePageRead", error);
      }
      got.insert(got.end(), chunk.begin(), chunk.begin() + count);
      if (got.size() > data.size()) {
        ADD_FAILURE() << "more bytes than the page holds";
        return false;
      }
    }
  }

  // VivEreDocClose: a close that fails inside it must be reported, and only then may
  // it report anything but 0.
  bool CheckedClose() {
    const bool before = fault_.Fired();
    const int32_t result = Driver().Close(doc_);
    if (fault_.Fired() && !before && fault_.CloseCode() != 0) {
      EXPECT_EQ(result, fault_.CloseCode()) << "VivEreDocClose reports its close's failure";
    }
    return result == 0 || Failed("VivEreDocClose", result);
  }

  void End() {
    const DriverHost& host = Driver();
    if (page_ != nullptr) {
      EXPECT_EQ(host.PageClose(page_), 0);
    }
    CheckedClose();
    EXPECT_EQ(host.Close(doc_), 0) << "a closed document closes again";
    EXPECT_EQ(doc_.Free(), 0);
  }

  const HostRun& run_;
  PlannedFault& fault_;
  const std::string name_;
  std::vector<int32_t> allowed_;
  DocHandle doc_;
  CmpPage* page_ = nullptr;
};

class FaultLoop : public ::testing::TestWithParam<std::tuple<size_t, Seam>> {
 public:
  static void SetUpTestSuite() {
    Driver();  // loaded and bound before any fault is planned
    FaultReset();
    ASSERT_TRUE(MemModule().put && MemModule().get && MemModule().remove);
  }
  void TearDown() override {
    FaultReset();
    TagTestReset();
  }

  RunResult RunOnce(const HostRun& run, const FaultPoint& point, uint32_t nth) {
    static uint32_t serial = 0;
    const bool mem = run.place == MEM_OLD || run.place == MEM_NEW;
    const bool old = run.place == LOCAL_OLD || run.place == MEM_OLD;
    const std::string name = mem ? "mem://fault-loop-" + std::to_string(++serial) : dir_.Path("page.cmp");
    const std::vector<uint8_t> before = old ? CmpImage(256, 64, OldData()) : std::vector<uint8_t>();
    if (mem) {
      if (old) {
        EXPECT_EQ(MemModule().put(name.c_str(), before.data(), static_cast<uint32_t>(before.size())), 0);
      }
    } else {
      std::remove(name.c_str());
      if (old) WriteFileBytes(name, before);
    }
    const Live start = LiveNow();

    PlannedFault fault(point, nth);
    Runner runner(run, fault, name);
    runner.Execute();
    fault.Disarm();
    const RunResult result{fault.Fired(), fault.Calls()};

    // Nothing stays alive: a list the tag library failed to free is its own doing.
    const Live end = LiveNow();
    EXPECT_EQ(end.objects.lists, start.objects.lists + (fault.KeepsAList() ? 1u : 0u)) << "tag lists";
    if (!fault.KeepsAList()) {
      EXPECT_EQ(end.objects.tags, start.objects.tags) << "tags";
    }
    EXPECT_EQ(end.objects.blocks, start.objects.blocks) << "memory blocks";
    EXPECT_EQ(end.handles, start.handles) << "open file handles";

    const std::vector<uint8_t> after = mem ? MemBytes(name) : ReadFileBytes(name);
    CheckBytes(run.rule, runner, before, after);
    if (mem) {
      const int32_t removed = MemModule().remove(name.c_str());
      EXPECT_TRUE(removed == 0 || removed == ERR_NOT_FOUND) << "a handle stayed open: " << removed;
    } else {
      // No handle of the driver is left on the file: it opens without sharing.
      HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      EXPECT_TRUE(error == 0 || (!old && error == ERROR_FILE_NOT_FOUND))
          << "the file stays open, error " << error;
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return result;
  }

  // The document's bytes after the run against what the run's rule allows.
  static void CheckBytes(FileRule rule, const Runner& runner, const std::vector<uint8_t>& before,
                         const std::vector<uint8_t>& after) {
    if (rule == KEEP || (rule == OVER && runner.openFailed)) {
      EXPECT_TRUE(after == before) << "the document changed: " << after.size() << " bytes, " << before.size()
                                   << " before";
      return;
    }
    std::vector<uint8_t> page = ReadFileBytes(DataPath("page_header_1728x2200.hdr"));
    const std::vector<uint8_t> data = NewData();
    page.insert(page.end(), data.begin(), data.end());
    std::vector<uint8_t> expected = page;
    if (rule == OVER && before.size() > page.size())
      expected.insert(expected.end(), before.begin() + page.size(), before.end());
    if (!runner.failed) {
      EXPECT_TRUE(after == expected) << "the written document: " << after.size() << " bytes";
      return;
    }
    // A page whose tags cannot be had or read writes nothing.
    if (runner.code == FAULT_TAG_CODE || runner.code == TAG_ERR_BAD_HANDLE) {
      EXPECT_TRUE(after == before) << "a failed tag-library call left " << after.size() << " bytes";
      return;
    }
    if (rule == NEW_PAGE) {
      EXPECT_LE(after.size(), expected.size());
      EXPECT_TRUE(std::equal(after.begin(), after.end(), expected.begin())) << "wrong bytes written";
      return;
    }
    EXPECT_EQ(after.size(), before.size()) << "the old document lost its tail";
    size_t wrong = 0;
    for (size_t i = 0; i < after.size() && i < before.size(); ++i)
      wrong += after[i] != before[i] && after[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "bytes neither old nor written";
  }

  TempDir dir_;
};

TEST_P(FaultLoop, EveryCallFailsInTurn) {
  const HostRun& run = HOST_RUNS[std::get<0>(GetParam())];
  const Seam seam = std::get<1>(GetParam());
  for (const FaultPoint& point : FaultPoints(seam)) {
    SCOPED_TRACE(point.name);
    const RunResult baseline = RunOnce(run, point, 0);
    uint32_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE("call " + std::to_string(nth) + " fails");
      if (!RunOnce(run, point, nth).fired) break;
      ASSERT_LT(nth, baseline.calls + 100) << "the run makes calls without end";
    }
    printf("  %-18s %-26s %4u calls, %4u runs with a fault\n", run.name, point.name, baseline.calls, nth - 1);
  }
}

std::string LoopName(const ::testing::TestParamInfo<std::tuple<size_t, Seam>>& info) {
  return std::string(HOST_RUNS[std::get<0>(info.param)].name) + "_" + SeamName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(HostRuns, FaultLoop,
                         ::testing::Combine(::testing::Range<size_t>(0,
                                                                     sizeof HOST_RUNS / sizeof HOST_RUNS[0]),
                                            ::testing::Values(SEAM_SYSTEM, SEAM_TAG, SEAM_IO, SEAM_ALLOC)),
                         LoopName);

}  // namespace
