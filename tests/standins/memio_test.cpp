// The "mem://" module stand-in, loaded at run time as the driver loads it, and used
// through the I/O table it returns and through its calls by name.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "iofns.h"
#include "client/mem_module.h"
#include "viv_errors.h"

namespace {

// The files live in the loaded module, not in the fixture, so they would outlast a test. Each test
// therefore uses names of its own and removes what it made.
class MemIO : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = MemModule();
    // These must be ASSERTs: a failure here keeps the test body from calling through a null
    // pointer.
    ASSERT_NE(m_.io, nullptr) << "tevramn or its RIOGetIOFuncs is missing";
    ASSERT_NE(m_.put, nullptr);
    ASSERT_NE(m_.get, nullptr);
    ASSERT_NE(m_.remove, nullptr);
  }
  FileHandle Create(const char* name) { return m_.io->Create(name, 0, 0, 0, 0); }
  FileHandle Open(const char* name) { return m_.io->Open(name, 0, 0, nullptr, 0x10002); }
  // Works for files of up to 4096 bytes, as the call must return 0. The string is built from the
  // reported size, so zero bytes inside the content are kept.
  std::string Content(const char* name) {
    std::vector<char> bytes(4096);
    uint32_t size = 0;
    EXPECT_EQ(m_.get(name, bytes.data(), static_cast<uint32_t>(bytes.size()), &size), 0);
    return std::string(bytes.data(), size);
  }

  MemModuleCalls m_;
};

TEST_F(MemIO, TableIsVersionThreeWithEveryOperation) {
  EXPECT_EQ(m_.io->version, 3);
  EXPECT_NE(m_.io->Create, nullptr);
  EXPECT_NE(m_.io->Delete, nullptr);
  EXPECT_NE(m_.io->Open, nullptr);
  EXPECT_NE(m_.io->Close, nullptr);
  EXPECT_NE(m_.io->Write, nullptr);
  EXPECT_NE(m_.io->Read, nullptr);
  EXPECT_NE(m_.io->Seek, nullptr);
  for (void* spare : m_.io->spare) EXPECT_EQ(spare, nullptr);
}

TEST_F(MemIO, CreateWriteSeekReadDelete) {
  const char* name = "mem://doc";
  FileHandle h = Create(name);
  ASSERT_GE(h, 1);
  // The driver keeps only the low 16 bits of a module's handle and needs them positive, so 32767
  // is the highest usable one.
  ASSERT_LE(h, 32767);
  EXPECT_EQ(m_.io->Write(h, "hello world", 11), 11);
  // Seek returns the new position, so moving by 0 from origin 1, the current position, just asks
  // for it. Origin 0 is the start and 2 the end.
  EXPECT_EQ(m_.io->Seek(h, 0, 1), 11);
  // 11 - 5 = 6, the start of "world"; the read of 10 below then finds only 5 bytes left and
  // returns that count.
  EXPECT_EQ(m_.io->Seek(h, -5, 2), 6);
  char buffer[16] = {};
  EXPECT_EQ(m_.io->Read(h, buffer, 10), 5);
  EXPECT_STREQ(buffer, "world");
  EXPECT_EQ(m_.io->Read(h, buffer, 10), 0) << "at the end";
  // A write past the end extends the file; the gap reads as zeros.
  EXPECT_EQ(m_.io->Seek(h, 13, 0), 13);
  EXPECT_EQ(m_.io->Write(h, "!", 1), 1);
  // Bytes 11 and 12 are the gap and 13 is the "!", 14 in all. The length is given because a plain
  // literal would end at the first zero.
  EXPECT_EQ(Content(name), std::string("hello world\0\0!", 14));

  // A second handle has a position of its own.
  FileHandle other = Open(name);
  ASSERT_GE(other, 1);
  EXPECT_NE(other, h);
  EXPECT_EQ(m_.io->Read(other, buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // The read through the other handle moved only that one; this one still stands behind the "!" it
  // wrote.
  EXPECT_EQ(m_.io->Seek(h, 0, 1), 14);

  EXPECT_EQ(m_.io->Delete(name, 0), ERR_DELETE) << "open names stay";
  EXPECT_EQ(m_.io->Close(h), 0);
  EXPECT_EQ(m_.io->Close(other), 0);
  EXPECT_EQ(m_.io->Read(h, buffer, 1), ERR_BAD_HANDLE);
  EXPECT_EQ(m_.io->Delete(name, 0), 0);
  EXPECT_EQ(Open(name), ERR_OPEN);
  // Deleting a missing name has a code of its own, unlike ERR_DELETE for a name still open.
  EXPECT_EQ(m_.io->Delete(name, 0), ERR_NOT_FOUND);
}

TEST_F(MemIO, CreateEmptiesAnExistingFile) {
  const char* name = "mem://again";
  ASSERT_EQ(m_.put(name, "old bytes", 9), 0);
  FileHandle h = Create(name);
  ASSERT_GE(h, 1);
  char buffer[4];
  EXPECT_EQ(m_.io->Read(h, buffer, sizeof buffer), 0);
  // The end is at 0 too, so the old 9 bytes are gone and not merely skipped.
  EXPECT_EQ(m_.io->Seek(h, 0, 2), 0);
  EXPECT_EQ(m_.io->Close(h), 0);
  EXPECT_EQ(m_.remove(name), 0);
}

TEST_F(MemIO, BadArgumentsGiveCodes) {
  const char* name = "mem://args";
  FileHandle h = Create(name);
  ASSERT_GE(h, 1);
  // The calls run in the order listed while the array is filled, before any result is checked. The
  // first seek fails and must leave the position at 0, or the second, one back from the current
  // position, would not be refused.
  struct Case {
    const char* what;
    int32_t result, expected;
  } cases[] = {
      {"seek before the start", m_.io->Seek(h, -1, 0), ERR_SEEK},
      {"seek back past 0", m_.io->Seek(h, -1, 1), ERR_SEEK},
      {"seek origin 3", m_.io->Seek(h, 0, 3), ERR_INVALID_ARG},
      {"read into null", m_.io->Read(h, nullptr, 1), ERR_INVALID_ARG},
      {"write from null", m_.io->Write(h, nullptr, 1), ERR_INVALID_ARG},
      {"close of 0", m_.io->Close(0), 0},
      {"close of a handle never given", m_.io->Close(32767), ERR_BAD_HANDLE},
      {"handle above the range", m_.io->Read(40000, nullptr, 0), ERR_BAD_HANDLE},
      {"negative handle", m_.io->Seek(-4, 0, 0), ERR_BAD_HANDLE},
      {"open of null", m_.io->Open(nullptr, 0, 0, nullptr, 0), ERR_INVALID_ARG},
      {"create of an empty name", Create(""), ERR_INVALID_ARG},
      {"open of a missing name", Open("mem://missing"), ERR_OPEN},
      {"open is case-sensitive", Open("MEM://args"), ERR_OPEN},
      {"get of a missing name", m_.get("mem://missing", nullptr, 0, nullptr), ERR_NOT_FOUND},
      {"remove of a missing name", m_.remove("mem://missing"), ERR_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  // With its prefix the name is six characters longer than MEM_NAME_MAX.
  std::string longName = "mem://" + std::string(MEM_NAME_MAX, 'n');
  EXPECT_EQ(Create(longName.c_str()), ERR_INVALID_ARG);
  EXPECT_EQ(m_.io->Close(h), 0);
  EXPECT_EQ(m_.io->Delete(name, 0), 0);
}

TEST_F(MemIO, GrowthStopsAtTheLimitWithTheFileIntact) {
  const char* name = "mem://limit";
  FileHandle h = Create(name);
  ASSERT_GE(h, 1);
  EXPECT_EQ(m_.io->Write(h, "abc", 3), 3);
  // Seeking takes no space, so a position at the limit is accepted; the one-byte write there would
  // make the file a byte too large and is refused.
  EXPECT_EQ(m_.io->Seek(h, MEM_FILE_MAX_BYTES, 0), static_cast<int32_t>(MEM_FILE_MAX_BYTES));
  EXPECT_EQ(m_.io->Write(h, "x", 1), ERR_DISK_FULL);
  EXPECT_EQ(m_.io->Seek(h, 0, 2), 3);
  EXPECT_EQ(m_.io->Seek(h, INT32_MAX, 0), INT32_MAX);
  // One past INT32_MAX does not fit the int32_t result, so it must be refused rather than wrap to
  // a negative position.
  EXPECT_EQ(m_.io->Seek(h, 1, 1), ERR_SEEK);
  EXPECT_EQ(m_.io->Close(h), 0);
  // The size must be refused before any byte is copied: the source holds four bytes, far fewer
  // than the size claims.
  EXPECT_EQ(m_.put(name, "abc", MEM_FILE_MAX_BYTES + 1), ERR_DISK_FULL);
  EXPECT_EQ(Content(name), "abc");
  EXPECT_EQ(m_.remove(name), 0);
}

TEST_F(MemIO, HandlesRunOutAndAreReusedAfterClose) {
  const char* name = "mem://shared";
  ASSERT_EQ(m_.put(name, "kept", 4), 0);
  std::vector<FileHandle> handles;
  // Handles start at 1 and index this directly, hence the extra element; entry 0 stays unused.
  std::vector<bool> seen(MEM_MAX_HANDLES + 1, false);
  for (uint32_t i = 0; i < MEM_MAX_HANDLES; ++i) {
    FileHandle h = Open(name);
    ASSERT_GE(h, 1) << i;
    ASSERT_LE(h, static_cast<FileHandle>(MEM_MAX_HANDLES));
    ASSERT_FALSE(seen[h]) << "handle " << h << " given twice";
    seen[h] = true;
    handles.push_back(h);
  }
  EXPECT_EQ(Open(name), ERR_SYSTEM);
  // Create has to get its handle before it empties the file, or a full table would cost the caller
  // the old content.
  EXPECT_EQ(Create(name), ERR_SYSTEM);
  EXPECT_EQ(Content(name), "kept") << "a refused Create empties nothing";

  FileHandle freed = handles[1234];
  EXPECT_EQ(m_.io->Close(freed), 0);
  FileHandle again = Open(name);
  // Only one handle is free at this point, so no other number can come back.
  EXPECT_EQ(again, freed);
  char buffer[4];
  EXPECT_EQ(m_.io->Read(again, buffer, 4), 4) << "a reused handle starts at 0";
  // The list still holds the freed number, which is open again, so this closes every handle
  // exactly once.
  for (FileHandle h : handles) EXPECT_EQ(m_.io->Close(h), 0);
  EXPECT_EQ(m_.remove(name), 0);
}

TEST_F(MemIO, HostCallsPutGetAndRemove) {
  const char* name = "mem://host";
  ASSERT_EQ(m_.put(name, "first content", 13), 0);
  ASSERT_EQ(m_.put(name, "second", 6), 0) << "Put replaces";
  FileHandle h = Open(name);
  ASSERT_GE(h, 1);
  char buffer[16] = {};
  // 6 of the 16 bytes asked for: the shorter content replaced all 13 old bytes and left no tail.
  EXPECT_EQ(m_.io->Read(h, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "second");
  EXPECT_EQ(m_.remove(name), ERR_DELETE);
  EXPECT_EQ(m_.io->Close(h), 0);

  uint32_t size = 0;
  char small[4];
  memset(small, '#', sizeof small);
  // A buffer that is too small still gets the bytes that fit, and size gives the full length, so a
  // caller can ask again with enough room. The fourth byte shows that nothing went past the 3
  // allowed.
  EXPECT_EQ(m_.get(name, small, 3, &size), ERR_SHORT_READ);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(small, 4), "sec#");
  EXPECT_EQ(m_.get(name, nullptr, 0, &size), ERR_SHORT_READ) << "asks the size only";
  EXPECT_EQ(m_.put(name, nullptr, 0), 0);
  // An empty file still exists: getting it succeeds with size 0 even without a buffer, while a
  // removed name gives ERR_NOT_FOUND.
  EXPECT_EQ(m_.get(name, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(m_.remove(name), 0);
  EXPECT_EQ(m_.get(name, small, 4, &size), ERR_NOT_FOUND);
}

}  // namespace
