// A whole read and a whole write of a page, run again and again with the 1st, 2nd,
// 3rd... I/O call (and then allocation) failing until no fault fires. Every run must
// end each step in an allowed code, recover on the next try, deliver or leave only
// right bytes, close its document and leave nothing alive.
#include <algorithm>
#include <functional>

#include "support/page_support.h"

namespace {

using namespace page_test;

const int32_t INJECTED_ERROR = ERR_SYSTEM;  // what a failing I/O call returns

bool Allowed(int32_t code, std::initializer_list<int32_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Codes a single failing I/O call or allocation can lead to, besides its own.
#define EXPECT_ALLOWED(code, ...) \
  EXPECT_TRUE(Allowed(code, {INJECTED_ERROR, ERR_NO_MEMORY, __VA_ARGS__})) << "code " << (code)

class PageFaults : public ::testing::Test {
 public:
  void SetUp() override { FaultReset(); }
  void TearDown() override { FaultReset(); }

  // Reads the page in requests of 1000 bytes until a result other than a full request;
  // the bytes that came must be the data's first bytes. True when the read reached the
  // data's end.
  bool ReadChecked(CmpDoc* doc, CmpPage* page, const std::vector<uint8_t>& data) {
    int32_t last = 0;
    const std::vector<uint8_t> got = ReadAll(page, 1000, &last);
    EXPECT_LE(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << "wrong bytes delivered";
    if (last >= 0) last = Driver().PageRead(page, nullptr, 0);
    if (Driver().Error(doc) == ERR_END_OF_DATA && got.size() == data.size()) return true;
    EXPECT_EQ(last, -1);
    EXPECT_ALLOWED(Driver().Error(doc), ERR_SEEK, ERR_SHORT_READ);
    return false;
  }

  // Open, read to the end, reset, read to the end again, close. arm plans the fault
  // once the counting table is in place.
  std::vector<IOCall> RunRead(const std::function<void(CountingIO&)>& arm) {
    const std::vector<uint8_t> data = DataOf(image_);
    WriteFileBytes(readPath_, image_);
    const LiveCounts before = Live();
    DocHandle doc;
    if (Driver().New(doc.Out()) != 0) return {};  // no memory for the object: nothing made
    SetTagText(Driver().Tags(doc), TAG_FILE_NAME, readPath_);
    SetTagValue(Driver().Tags(doc), TAG_OPEN_MODE, 2);  // no create: the fixture stays
    CountingIO io(doc);
    arm(io);
    const int32_t opened = Driver().Open(doc);
    if (opened != 0) {
      EXPECT_ALLOWED(opened, ERR_BAD_FORMAT, ERR_SHORT_READ);
    } else {
      CmpPage* page = nullptr;
      int32_t result = Driver().PageOpen(doc, &page, 1, 0);
      if (result != 0) {
        EXPECT_ALLOWED(result, ERR_SEEK, ERR_BAD_FORMAT, ERR_SHORT_READ);
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(Driver().PageOpen(doc, &page, 1, 0), 0) << "the second open";
      }
      if (page != nullptr) {
        const bool whole = ReadChecked(doc, page, data);
        result = Driver().PageReset(page);
        if (result != 0) {
          EXPECT_ALLOWED(result, ERR_SEEK, ERR_SHORT_READ);
          EXPECT_EQ(Driver().PageReset(page), 0) << "the second reset";
        }
        const bool again = ReadChecked(doc, page, data);
        EXPECT_TRUE(whole || again) << "a single fault spoils one pass at most";
        EXPECT_EQ(TagValue(Driver().Tags(page), TAG_IMAGE_WIDTH), 256u);
        EXPECT_EQ(Driver().PageClose(page), 0);
      }
    }
    EXPECT_ALLOWED(Driver().Close(doc), 0);  // a failed close is reported
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(Live(), before);
    EXPECT_EQ(ReadFileBytes(readPath_), image_) << "a read writes nothing";
    return io.calls;
  }

  // A write that fails must succeed when the host tries it again.
  void WriteChecked(CmpDoc* doc, CmpPage* page, const std::vector<uint8_t>& bytes) {
    const int32_t count = static_cast<int32_t>(bytes.size());
    if (Driver().PageWrite(page, bytes.data(), bytes.size()) == count) return;
    EXPECT_ALLOWED(Driver().Error(doc), ERR_SEEK);
    EXPECT_EQ(Driver().PageWrite(page, bytes.data(), bytes.size()), count) << "the second write";
  }

  // Create, write 100 and 200 bytes, reset, write 50 over the start, close. The file
  // must hold the header, the 50 bytes and the rest of the first writes.
  std::vector<IOCall> RunWrite(const std::function<void(CountingIO&)>& arm) {
    const std::vector<uint8_t> data = Pattern(350);
    const std::vector<uint8_t> a(data.begin(), data.begin() + 100);
    const std::vector<uint8_t> b(data.begin() + 100, data.begin() + 300);
    const std::vector<uint8_t> c(data.begin() + 300, data.end());
    TempDir dir;
    const std::string path = dir.Path("written.cmp");
    const LiveCounts before = Live();
    DocHandle doc;
    if (Driver().New(doc.Out()) != 0) return {};
    SetTagText(Driver().Tags(doc), TAG_FILE_NAME, path);
    CountingIO io(doc);
    arm(io);
    const int32_t opened = Driver().Open(doc);
    bool written = false;
    if (opened != 0) {
      EXPECT_ALLOWED(opened, ERR_CREATE);
    } else {
      CmpPage* page = nullptr;
      int32_t result = Driver().PageOpen(doc, &page, 1, 1);
      if (result != 0) {
        EXPECT_ALLOWED(result, 0);
        EXPECT_EQ(Driver().PageOpen(doc, &page, 1, 1), 0) << "the second open";
      }
      if (page != nullptr) {
        SetTagValue(Driver().Tags(page), TAG_IMAGE_WIDTH, 1728);
        SetTagValue(Driver().Tags(page), TAG_IMAGE_LENGTH, 2200);
        WriteChecked(doc, page, a);
        WriteChecked(doc, page, b);
        result = Driver().PageReset(page);
        if (result != ERR_BAD_FORMAT) {
          EXPECT_ALLOWED(result, ERR_SEEK, ERR_SHORT_READ);
        }
        EXPECT_EQ(page->pagePosition, 0);
        WriteChecked(doc, page, c);
        EXPECT_EQ(Driver().PageClose(page), 0);
        written = true;
      }
    }
    EXPECT_ALLOWED(Driver().Close(doc), 0);  // a failed close is reported
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(Live(), before);
    if (written) {
      std::vector<uint8_t> expected = ReadFileBytes(DataPath("page_header_1728x2200.hdr"));
      expected.insert(expected.end(), c.begin(), c.end());
      expected.insert(expected.end(), a.begin() + 50, a.end());
      expected.insert(expected.end(), b.begin(), b.end());
      EXPECT_TRUE(ReadFileBytes(path) == expected) << "the file after the write";
    }
    return io.calls;
  }

  typedef std::vector<IOCall> (PageFaults::*Scenario)(const std::function<void(CountingIO&)>&);

  // Runs scenario fault-free, then once for every I/O call it made, that call failing;
  // a last run plans a fault past the last call, which must not fire.
  void EveryIOCallFails(Scenario scenario) {
    const std::vector<IOCall> baseline = (this->*scenario)([](CountingIO&) {});
    ASSERT_FALSE(baseline.empty());
    for (size_t index = 0; index < baseline.size(); ++index) {
      const IOOp op = baseline[index].op;
      uint32_t nth = 0;
      for (size_t i = 0; i <= index; ++i) nth += baseline[i].op == op;
      SCOPED_TRACE("call " + std::to_string(index + 1) + ": " + IOOpName(op) + " #" + std::to_string(nth));
      const std::vector<IOCall> calls =
          (this->*scenario)([op, nth](CountingIO& io) { io.Fail(op, nth, INJECTED_ERROR); });
      ASSERT_GT(calls.size(), index);
      EXPECT_EQ(calls[index].op, op);
      EXPECT_EQ(calls[index].result, INJECTED_ERROR) << "the planned call failed";
    }
    const uint32_t reads = static_cast<uint32_t>(
        std::count_if(baseline.begin(), baseline.end(), [](const IOCall& call) { return call.op == IO_READ; }));
    const std::vector<IOCall> calls =
        (this->*scenario)([reads](CountingIO& io) { io.Fail(IO_READ, reads + 1, INJECTED_ERROR); });
    EXPECT_EQ(calls.size(), baseline.size()) << "no call is left to fail";
  }

  // The same with the driver's nth allocation failing, until none is left to fail.
  void EveryAllocationFails(Scenario scenario) {
    for (uint32_t nth = 1;; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth));
      FaultReset();
      FaultFailAllocation(nth);
      (this->*scenario)([](CountingIO&) {});
      const bool fired = FaultAllocationCalls() >= nth;
      FaultReset();
      if (!fired) break;
      ASSERT_LT(nth, 100u) << "the scenario allocates without end";
    }
  }

  TempDir dir_;
  std::string readPath_ = dir_.Path("read.cmp");
  std::vector<uint8_t> image_ = ReadFileBytes(DataPath("page_noise.cmp"));
};

TEST_F(PageFaults, EveryIOCallOfAWholeReadFailsInTurn) { EveryIOCallFails(&PageFaults::RunRead); }

TEST_F(PageFaults, EveryIOCallOfAWholeWriteFailsInTurn) { EveryIOCallFails(&PageFaults::RunWrite); }

TEST_F(PageFaults, EveryAllocationOfAWholeReadFailsInTurn) { EveryAllocationFails(&PageFaults::RunRead); }

TEST_F(PageFaults, EveryAllocationOfAWholeWriteFailsInTurn) { EveryAllocationFails(&PageFaults::RunWrite); }

}  // namespace
