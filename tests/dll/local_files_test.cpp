// The default I/O table on local files, reached as a host reaches it: from a new
// document's table (VivEreGetIOFns).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/driver_host.h"
#include "support/faults.h"
#include "support/word_size.h"

namespace {

namespace fs = std::filesystem;

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    DocHandle doc;
    ASSERT_EQ(Driver().New(doc.Out()), 0);
    ASSERT_EQ(Driver().GetIO(doc, &io_), 0);
    doc.Free();
    FaultReset();
  }
  void TearDown() override { FaultReset(); }
  std::string Make(const std::string& name, const std::string& text) {
    const std::string path = dir_.Path(name);
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  std::string Text(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  IOFns io_{};
  TempDir dir_;
};

bool IsReadOnly(const std::string& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Wine lets root open a read-only file for writing, so the Win32 build proves these
// cases only when run as an unprivileged user (a CTest entry of its own does that).
bool ReadOnlyHolds() {
#if defined(_WIN32)
  return getenv("VIV_UNPRIVILEGED") != nullptr;
#else
  return true;
#endif
}

TEST_F(LocalFiles, ReadOnlyFileReadsButRefusesWrites) {
  if (!ReadOnlyHolds()) GTEST_SKIP() << "run by the unprivileged entry";
  const std::string path = Make("ro.cmp", "0123456789");
  MakeReadOnly(path);
  const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 2);
  ASSERT_GT(handle, 0);
  char buffer[4] = {};
  EXPECT_EQ(io_.Read(handle, buffer, 4), 4);
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_WRITE) << "the upgrade fell back to reading";
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_ACCESS) << "the handle has no write access";
  EXPECT_EQ(io_.Read(handle, buffer, 4), 4) << "reads go on";
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Text(path), "0123456789");
}

TEST_F(LocalFiles, ReadOnlyOpenRefusesWrites) {
  const std::string path = Make("a.cmp", "0123456789");
  const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_ACCESS);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Text(path), "0123456789");
}

TEST_F(LocalFiles, WriteLandsWhereTheReadLeftOff) {
  const std::string path = Make("a.cmp", "0123456789abcdefghijklmnop");
  const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 2);
  ASSERT_GT(handle, 0);
  char buffer[16];
  ASSERT_EQ(io_.Read(handle, buffer, 16), 16);
  FaultReset();
  EXPECT_EQ(io_.Write(handle, "WXYZ", 4), 0);
  EXPECT_EQ(FaultFileOpCalls(FAULT_CREATE), 1u) << "the first write reopens the file";
  EXPECT_EQ(io_.Write(handle, "!!", 2), 0);
  EXPECT_EQ(FaultFileOpCalls(FAULT_CREATE), 1u) << "the second does not";
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Text(path), "0123456789abcdefWXYZ!!mnop");
}

TEST_F(LocalFiles, NoSharingOpenLocksOutEveryOtherOpen) {
  const std::string path = Make("a.cmp", "0123");
  const FileHandle first = io_.Open(path.c_str(), 0, 0, nullptr, 0x12);
  ASSERT_GT(first, 0);
  for (uint32_t mode : {0u, 2u, 0x12u, 0x20u}) {
    const FileHandle second = io_.Open(path.c_str(), 0, 0, nullptr, mode);
    EXPECT_EQ(second, ERR_OPEN) << "mode " << mode;
    if (second > 0) io_.Close(second);
  }
  EXPECT_EQ(io_.Close(first), 0);
  const FileHandle again = io_.Open(path.c_str(), 0, 0, nullptr, 0);
  EXPECT_GT(again, 0);
  io_.Close(again);
}

TEST_F(LocalFiles, FilePrefixOnOpenOnly) {
  const std::string path = Make("a.cmp", "0123");
  for (const char* prefix : {"file://", "FILE://", "File://"}) {
    const FileHandle handle = io_.Open((prefix + path).c_str(), 0, 0, nullptr, 0);
    EXPECT_GT(handle, 0) << prefix;
    if (handle > 0) io_.Close(handle);
  }
  const std::string prefixed = "file://" + dir_.Path("new.cmp");
  EXPECT_LT(io_.Create(prefixed.c_str(), 0, 0, 0, 0), 0) << "create hands the text to the system";
  EXPECT_FALSE(fs::exists(dir_.Path("new.cmp")));
  EXPECT_LT(io_.Delete(("file://" + path).c_str(), 0), 0);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(LocalFiles, CreationModes) {
  const std::string path = Make("a.cmp", "old contents");
  EXPECT_EQ(io_.Create(path.c_str(), 0, 0, 0, 0x8000), ERR_CREATE) << "must not exist yet";
  EXPECT_EQ(Text(path), "old contents");

  FileHandle handle = io_.Create(path.c_str(), 0, 0, 0, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Seek(handle, 0, SEEK_FROM_END), 0) << "mode 0 empties the file";
  EXPECT_EQ(io_.Write(handle, "new", 3), 0);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Text(path), "new");

  const std::string ro = dir_.Path("ro.cmp");
  handle = io_.Create(ro.c_str(), 0, 0, 0, 0x0003);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Write(handle, "x", 1), ERR_ACCESS) << "created for reading only";
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_TRUE(IsReadOnly(ro));
  const DWORD attributes = GetFileAttributesA(ro.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  // Wine keeps hidden in an extended attribute it sets after making the file read-only,
  // which a user other than root may then no longer do: that loss is Wine's own.
#if defined(_WIN32)
  const bool wineLosesHidden = ReadOnlyHolds();
#else
  const bool wineLosesHidden = false;
#endif
  if (wineLosesHidden) printf("[ wine departs ] a user other than root loses hidden on a new read-only file\n");
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, wineLosesHidden ? 0u : DWORD{FILE_ATTRIBUTE_HIDDEN});
  EXPECT_EQ(Text(ro), "");
}

TEST_F(LocalFiles, ReadSeekCloseAndDelete) {
  const std::string path = Make("a.cmp", "0123456789");
  const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Seek(handle, 0, SEEK_FROM_END), 10);
  char buffer[8];
  EXPECT_EQ(io_.Read(handle, buffer, sizeof buffer), 0) << "at the end of the file";
  EXPECT_EQ(io_.Seek(handle, -3, SEEK_FROM_CURRENT), 7);
  EXPECT_EQ(io_.Read(handle, buffer, sizeof buffer), 3);
  EXPECT_EQ(io_.Seek(handle, -1, SEEK_FROM_START), ERR_SEEK) << "no position before the start";
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(io_.Close(0), 0);
  EXPECT_EQ(io_.Delete(path.c_str(), 0), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(io_.Delete(path.c_str(), 0), ERR_NOT_FOUND);
  EXPECT_EQ(io_.Open(path.c_str(), 0, 0, nullptr, 0), ERR_OPEN);
}

TEST_F(LocalFiles, FullDiskAndFailedClose) {
  const std::string path = dir_.Path("a.cmp");
  FileHandle handle = io_.Create(path.c_str(), 0, 0, 0, 0);
  ASSERT_GT(handle, 0);
  FaultFailFileOp(FAULT_WRITE, 1, 112);
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_DISK_FULL);
  FaultFailFileOp(FAULT_WRITE, 1, 0);  // a short write
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_DISK_FULL);
  FaultFailFileOp(FAULT_WRITE, 1, 5);
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_ACCESS);
  FaultFailFileOp(FAULT_WRITE, 1, 32);
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_WRITE) << "an unlisted error gives the default";
  FaultFailFileOp(FAULT_CLOSE, 1, 6);
  EXPECT_EQ(io_.Close(handle), ERR_BAD_HANDLE);
  // The record went with the failed close; the handle designates nothing now.
  if (CLOSED_HANDLE_IS_REFUSED) {
    EXPECT_EQ(io_.Close(handle), ERR_BAD_HANDLE);
  }
}

TEST_F(LocalFiles, UpgradeFallsBackToReadingForGood) {
  const std::string path = Make("a.cmp", "0123");
  const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 2);
  ASSERT_GT(handle, 0);
  FaultFailFileOp(FAULT_CREATE, 1, 32);  // the reopen for writing is refused once
  EXPECT_EQ(io_.Write(handle, "ab", 2), ERR_WRITE) << "fell back to reading, wrote nothing";
  EXPECT_EQ(io_.Write(handle, "ab", 2), ERR_ACCESS) << "later upgrades open for reading only";
  char buffer[4];
  EXPECT_EQ(io_.Read(handle, buffer, 4), 4);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Text(path), "0123");
}

TEST_F(LocalFiles, UpgradeRetriesAfterItCouldNotReadThePosition) {
  const std::string path = Make("a.cmp", "0123");
  const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 2);
  ASSERT_GT(handle, 0);
  FaultFailFileOp(FAULT_SEEK, 1, 6);
  EXPECT_EQ(io_.Write(handle, "ab", 2), ERR_BAD_HANDLE);
  EXPECT_EQ(io_.Write(handle, "ab", 2), 0) << "the next write repeats the upgrade";
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Text(path), "ab23");
}

#if !defined(_WIN32)
// When the file has gone away before the first write, neither reopen can succeed: the
// record keeps no file, never touches its old (closed) handle again, and still closes.
TEST_F(LocalFiles, UpgradeThatLosesTheFileKeepsNoStaleHandle) {
  const std::string path = Make("a.cmp", "0123");
  const int32_t live = FaultLiveBlocks();
  const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 2);
  ASSERT_GT(handle, 0);
  fs::rename(path, dir_.Path("moved.cmp"));
  EXPECT_EQ(io_.Write(handle, "ab", 2), ERR_NOT_FOUND);
  char buffer[4];
  EXPECT_EQ(io_.Read(handle, buffer, 4), ERR_BAD_HANDLE);
  EXPECT_EQ(io_.Seek(handle, 0, SEEK_FROM_START), ERR_BAD_HANDLE);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(FaultLiveBlocks(), live);
  EXPECT_EQ(Text(dir_.Path("moved.cmp")), "0123");
}
#endif

// Volume serial number and file index of the file behind a handle.
struct FileIdentity {
  DWORD volume, high, low;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

bool IdentityOf(const std::string& path, FileIdentity* identity, DWORD* size = nullptr) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL done = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  if (size != nullptr) *size = info.nFileSizeLow;
  return done != FALSE;
}

// The identity the write upgrade compares: the same for every handle of one file,
// different for another file, even one that took the first one's name.
TEST_F(LocalFiles, FileIdentityNamesTheFileNotThePath) {
  const std::string a = Make("a.cmp", "0123");
  const std::string b = Make("b.cmp", "456789");
  FileIdentity first{}, again{}, other{}, moved{}, replaced{};
  DWORD size = 0;
  ASSERT_TRUE(IdentityOf(a, &first, &size));
  EXPECT_EQ(size, 4u);
  ASSERT_TRUE(IdentityOf(a, &again));
  ASSERT_TRUE(IdentityOf(b, &other));
  EXPECT_TRUE(first == again);
  EXPECT_FALSE(first == other);
  fs::rename(a, dir_.Path("a.old"));
  Make("a.cmp", "new");
  ASSERT_TRUE(IdentityOf(dir_.Path("a.old"), &moved));
  ASSERT_TRUE(IdentityOf(a, &replaced));
  EXPECT_TRUE(moved == first) << "a file keeps its identity under another name";
  EXPECT_FALSE(replaced == first) << "a new file under the old name is another file";
  BY_HANDLE_FILE_INFORMATION info;
  SetLastError(0);
  EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The write upgrade reopens the file by its name: if the name now leads to another
// file (one moved into its place, a link to elsewhere, another folder put where the
// file's folder was), the write fails and neither file is touched.
TEST_F(LocalFiles, UpgradeWritesOnlyToTheFileFirstOpened) {
  enum Swap { FILE_REPLACED, FILE_LINKED, FOLDER_REPLACED };
  for (Swap swap : {FILE_REPLACED, FILE_LINKED, FOLDER_REPLACED}) {
    SCOPED_TRACE(swap);
    const fs::path folder = dir_.Path("folder" + std::to_string(swap));
    fs::create_directory(folder);
    const std::string path = (folder / "doc.cmp").string();
    WriteFileBytes(path, {'0', '1', '2', '3'});
    const std::string elsewhere = Make("elsewhere" + std::to_string(swap) + ".cmp", "other");
    const FileHandle handle = io_.Open(path.c_str(), 0, 0, nullptr, 2);
    ASSERT_GT(handle, 0);
    std::error_code refused;
    std::string opened = (folder / "doc.old").string();  // where the opened file is now
    if (swap == FOLDER_REPLACED) {
      const fs::path moved = folder.string() + ".old";
      opened = (moved / "doc.cmp").string();
      fs::rename(folder, moved, refused);
      if (!refused) fs::create_directory(folder);
    } else {
      fs::rename(path, opened, refused);
    }
    if (refused) {
      // Win32 moves no file that a handle holds without delete sharing, as the open's
      // does: the name cannot be swapped, and the write reaches the file opened. (Wine
      // refuses to move the file but moves its folder, so the folder swap is tried on
      // both builds.)
#if !defined(_WIN32)
      ADD_FAILURE() << "the swap was refused: " << refused.message();
#endif
      EXPECT_EQ(io_.Write(handle, "ab", 2), 0);
      EXPECT_EQ(io_.Close(handle), 0);
      EXPECT_EQ(Text(path), "ab23");
      EXPECT_EQ(Text(elsewhere), "other");
      continue;
    }
    if (swap == FILE_LINKED) {
      fs::create_symlink(elsewhere, path);
    } else {
      fs::rename(elsewhere, path);
    }
    EXPECT_EQ(io_.Write(handle, "ab", 2), ERR_OPEN);
    EXPECT_EQ(io_.Write(handle, "ab", 2), ERR_BAD_HANDLE) << "the record holds no file now";
    EXPECT_EQ(io_.Close(handle), 0);
    EXPECT_EQ(Text(opened), "0123");
    EXPECT_EQ(Text(path), "other");
  }
}

TEST_F(LocalFiles, OverlongNamesAreRefusedNotCut) {
  const std::string longName = dir_.Path(std::string(1100, 'n'));
  const std::string cut = longName.substr(0, 1023);
  EXPECT_EQ(io_.Open(longName.c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(io_.Create(longName.c_str(), 0, 0, 0, 0), ERR_CREATE);
  EXPECT_EQ(io_.Delete(longName.c_str(), 0), ERR_DELETE);
  std::error_code error;
  EXPECT_FALSE(fs::exists(cut, error)) << "never cut into another name";
}

TEST_F(LocalFiles, NoMemoryForTheRecord) {
  const std::string path = Make("a.cmp", "0123");
  FaultFailAllocation(1);
  // The mapping reads the allocation's own error: not enough memory is a system error.
  EXPECT_EQ(io_.Open(path.c_str(), 0, 0, nullptr, 0), ERR_SYSTEM);
  FaultFailAllocation(1);
  EXPECT_EQ(io_.Create(dir_.Path("b.cmp").c_str(), 0, 0, 0, 0), ERR_SYSTEM);
  EXPECT_FALSE(fs::exists(dir_.Path("b.cmp")));
}

}  // namespace
