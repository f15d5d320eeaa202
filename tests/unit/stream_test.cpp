// The document stream routines against a scripted I/O table: call counts, positions
// and the file size they keep.
#include <gtest/gtest.h>

#include <vector>

#include "driver/cmp_internal.h"

namespace {

struct Call {
  char op;
  int32_t offset;
  uint32_t count;
};

// The scripted table: records every call; Read and Write answer from a queue of
// results (the count asked for when the queue is empty), Seek returns its offset.
std::vector<Call> Calls;
std::vector<int32_t> Answers;

int32_t Answer(uint32_t asked) {
  if (Answers.empty()) return static_cast<int32_t>(asked);
  const int32_t answer = Answers.front();
  Answers.erase(Answers.begin());
  return answer;
}

int32_t VIV_API ScriptRead(FileHandle, void*, uint32_t count) {
  Calls.push_back({'R', 0, count});
  return Answer(count);
}
int32_t VIV_API ScriptWrite(FileHandle, const void*, uint32_t count) {
  Calls.push_back({'W', 0, count});
  return Answer(count);
}
int32_t VIV_API ScriptSeek(FileHandle, int32_t offset, uint32_t origin) {
  Calls.push_back({'S', offset, origin});
  return origin == SEEK_FROM_END ? 5000 + offset : offset;
}

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    Calls.clear();
    Answers.clear();
    doc_.fileHandle = 1;
    doc_.io.version = 3;
    doc_.io.Read = ScriptRead;
    doc_.io.Write = ScriptWrite;
    doc_.io.Seek = ScriptSeek;
  }
  CmpDoc doc_{};
  uint8_t buffer_[256] = {};
};

TEST_F(Stream, SeekSkipsAPositioningThatWouldNotMove) {
  doc_.position = 300;
  EXPECT_EQ(CmpSeek(&doc_, 300, SEEK_FROM_START), 300);
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(CmpSeek(&doc_, 0, SEEK_FROM_CURRENT), 0);
  EXPECT_EQ(CmpSeek(&doc_, 0, SEEK_FROM_END), 5000);
  EXPECT_EQ(doc_.position, 5000);
  EXPECT_EQ(Calls.size(), 2u) << "origins 1 and 2 always call Seek";
}

TEST_F(Stream, ReadMovesByTheCountAskedFor) {
  Answers = {10};
  EXPECT_EQ(CmpReadExact(&doc_, buffer_, 16), ERR_SHORT_READ);
  EXPECT_EQ(doc_.position, 16) << "advanced by the count asked for";
  EXPECT_EQ(CmpReadExact(&doc_, buffer_, 0), 0);
  ASSERT_EQ(Calls.size(), 2u) << "a count of 0 still makes the call";
  EXPECT_EQ(Calls[1].count, 0u);
}

TEST_F(Stream, FailedReadLosesThePositionUntilASeek) {
  doc_.position = 0;
  Answers = {-4546, 16};
  EXPECT_EQ(CmpReadExact(&doc_, buffer_, 16), -4546);
  EXPECT_EQ(doc_.position, -1);
  EXPECT_EQ(CmpReadExact(&doc_, buffer_, 16), 0);
  EXPECT_EQ(doc_.position, -1) << "a lost position stays lost";
  EXPECT_EQ(CmpSeek(&doc_, 0, SEEK_FROM_START), 0);
  EXPECT_EQ(Calls.back().op, 'S');
}

TEST_F(Stream, WritesKeepPositionAndFileSize) {
  EXPECT_EQ(CmpWriteAll(&doc_, buffer_, 0), 0);
  EXPECT_TRUE(Calls.empty()) << "nothing to write, no call";
  EXPECT_EQ(CmpWriteAll(&doc_, buffer_, 100), 100);
  EXPECT_EQ(CmpWriteAll(&doc_, buffer_, 100), 100);
  EXPECT_EQ(doc_.position, 200);
  EXPECT_EQ(doc_.fileSize, 200);
  doc_.position = 50;
  Answers = {0};  // any result of 0 or more is success
  EXPECT_EQ(CmpWriteAll(&doc_, buffer_, 10), 0);
  EXPECT_EQ(doc_.position, 60);
  EXPECT_EQ(doc_.fileSize, 200) << "nothing lowers the file size";
  Answers = {-4509};
  EXPECT_EQ(CmpWriteAll(&doc_, buffer_, 10), -4509);
  EXPECT_EQ(doc_.position, -1);
}

}  // namespace
