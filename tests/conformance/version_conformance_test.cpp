// Version information as Win32 has it: sizes and reads of a module's block, files
// without one, cut buffers, and the forms of the paths VerQueryValueA takes.
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "support/conf_support.h"

namespace {

using conf::STALE_ERROR;

// The full path of a module built beside the program.
std::string ModulePath(const char* name) {
  // The module is loaded only so that GetModuleFileNameA has a handle to turn into a full path.
  HMODULE module = LoadLibraryA(name);
  // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
  // value. After a failed load the zeroed buffer makes the result an empty string.
  EXPECT_NE(module, nullptr) << name;
  char path[MAX_PATH + 1] = {};
  if (module != nullptr) {
    GetModuleFileNameA(module, path, sizeof path);
    FreeLibrary(module);
  }
  return path;
}

// Asks for the size first, then reads a block of exactly that size. The result is empty when the
// size call returns 0, so callers check for that before using data().
std::vector<unsigned char> ReadInfo(const std::string& path) {
  // Starts at a nonzero value so the check below shows that the call itself wrote the 0.
  DWORD handle = 99;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> info(size);
  if (size != 0) {
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data())) << GetLastError();
  }
  return info;
}

TEST(VersionInfo, SizesAndReadsLeaveError0) {
  const std::string path = ModulePath("CONFMOD");
  // Planted before each measured call: an error of 0 afterwards can then only come from the call,
  // not from an earlier one.
  SetLastError(STALE_ERROR);
  DWORD handle = 99;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  // Fatal, because the code below relies on it: with more than 92 bytes, index 64 of the cut
  // buffer exists and the 64-byte read really is a cut one.
  ASSERT_GT(size, 92u);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), size);
  // The 16 extra bytes are a guard zone. A write past the size given would change info[size], its
  // first byte.
  std::vector<unsigned char> info(size + 16, 0xEE);
  SetLastError(STALE_ERROR);
  EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(info[size], 0xEE) << "nothing past the size given";

  // A buffer smaller than the size is filled as far as it goes, and no further.
  for (DWORD cut : {DWORD{64}, DWORD{0}}) {
    SCOPED_TRACE(testing::Message() << cut << " bytes");
    // Allocated at the full size although only cut bytes are offered, so an overrun lands in owned
    // memory and small[cut] can be inspected. With cut 0 that is the very first byte.
    std::vector<unsigned char> small(size, 0xEE);
    SetLastError(STALE_ERROR);
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, cut, small.data()));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(small[cut], 0xEE);
    // Bytes 2 to 7 are compared with the full read, which needs at least 8 bytes filled. The first
    // two are left out of the comparison, and the cut of 0 has nothing to compare.
    if (cut >= 8) {
      EXPECT_EQ(memcmp(small.data() + 2, info.data() + 2, 6), 0) << "the block's first bytes";
    }
  }
}

TEST(VersionInfo, FilesWithoutABlock) {
  conf::ScratchDir dir;
  conf::WriteBytes(dir.File("text.dll"), "just some text, no module at all, long enough to be read");
  // The two calls have separate expected errors because they differ for the empty name; in the
  // other rows they agree.
  const struct {
    const char* what;
    std::string path;
    DWORD sizeError;  // what GetFileVersionInfoSizeA leaves
    DWORD readError;  // what GetFileVersionInfoA leaves
  } cases[] = {
      {"a module without version information", ModulePath("CONFBARE"), ERROR_RESOURCE_DATA_NOT_FOUND,
       ERROR_RESOURCE_DATA_NOT_FOUND},
      {"a file that is no module", dir.File("text.dll"), ERROR_RESOURCE_DATA_NOT_FOUND,
       ERROR_RESOURCE_DATA_NOT_FOUND},
      {"a folder", dir.Path(), ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"no such file", dir.File("missing.dll"), ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"no such folder", dir.File("none/missing.dll"), ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"empty name", "", ERROR_BAD_PATHNAME, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD handle = 5;
    SetLastError(STALE_ERROR);
    EXPECT_EQ(GetFileVersionInfoSizeA(c.path.c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), c.sizeError);
    unsigned char buffer[256];
    memset(buffer, 0xEE, sizeof buffer);
    // Planted again because the size call has just set an error. For the folder both calls expect
    // the same code, so a read that set nothing would otherwise pass.
    SetLastError(STALE_ERROR);
    EXPECT_FALSE(GetFileVersionInfoA(c.path.c_str(), 0, sizeof buffer, buffer));
    EXPECT_EQ(GetLastError(), c.readError);
    EXPECT_EQ(buffer[0], 0xEE) << "nothing written";
  }
}

TEST(VersionInfo, QueriesAndTheFormsOfTheirPaths) {
  std::vector<unsigned char> info = ReadInfo(ModulePath("CONFMOD"));
  ASSERT_FALSE(info.empty());
  // Differs from every length in the table, so a query that never writes the length fails its row,
  // including those that expect 0.
  const UINT UNTOUCHED = 12345;
  const struct {
    const char* path;
    bool found;
    UINT length;
    // STALE_ERROR here means the query must leave the last error alone.
    DWORD error;
    const char* text;  // null: not a text value
  } cases[] = {
      {"\\", true, 52, STALE_ERROR, nullptr},
      {"", true, 52, STALE_ERROR, nullptr},
      {"\\VarFileInfo\\Translation", true, 4, STALE_ERROR, nullptr},
      {"\\StringFileInfo\\040704b0\\FileVersion", true, 8, STALE_ERROR, "7.6.5.4"},
      {"\\stringfileinfo\\040704B0\\FILEVERSION", true, 8, STALE_ERROR, "7.6.5.4"},
      {"StringFileInfo\\040704B0\\FileVersion", true, 8, STALE_ERROR, "7.6.5.4"},
      {"\\\\StringFileInfo\\\\040704B0\\\\FileVersion\\", true, 8, STALE_ERROR, "7.6.5.4"},
      {"\\StringFileInfo\\040704B0\\CompanyName", true, 16, STALE_ERROR, "Conformance Co."},
      {"\\StringFileInfo\\040704B0\\LegalTrademarks", true, 1, STALE_ERROR, ""},
      // Nodes that hold children and no value are found with length 0 and error 87.
      {"\\StringFileInfo", true, 0, ERROR_INVALID_PARAMETER, nullptr},
      {"\\StringFileInfo\\040704B0", true, 0, ERROR_INVALID_PARAMETER, nullptr},
      {"\\VarFileInfo", true, 0, ERROR_INVALID_PARAMETER, nullptr},
      // Missing: not found, the length set to 0.
      {"/StringFileInfo/040704B0/FileVersion", false, 0, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
      {"\\StringFileInfo\\040904E4\\FileVersion", false, 0, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
      {"\\StringFileInfo\\040704B0\\FileVer", false, 0, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
      {"\\StringFileInfo\\040704B0\\FileVersion\\x", false, 0, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
      {"\\NoSuchNode", false, 0, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Points at the vector object, not at its bytes, so a miss can be recognised by the pointer
    // being unchanged.
    void* value = &info;
    UINT length = UNTOUCHED;
    SetLastError(STALE_ERROR);
    EXPECT_EQ(VerQueryValueA(info.data(), c.path, &value, &length) != 0, c.found);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(GetLastError(), c.error);
    if (!c.found) {
      EXPECT_EQ(value, &info) << "no value given back";
      continue;
    }
    const unsigned char* at = static_cast<const unsigned char*>(value);
    // Nodes found with length 0 pass through here too: even without a value, the pointer must lie
    // within the block or at its end.
    EXPECT_TRUE(at >= info.data() && at + length <= info.data() + info.size()) << "inside the buffer";
    if (c.text != nullptr) {
      EXPECT_STREQ(static_cast<const char*>(value), c.text);
    }
  }
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length));
  uint32_t translation = 0;
  memcpy(&translation, value, sizeof translation);
  // The low half is 0x0407 and the high half 0x04B0, while the string table's name in the paths
  // above, 040704B0, puts the language first.
  EXPECT_EQ(translation, 0x04B00407u) << "language in the low half, code page in the high";
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
  uint32_t fixed[4];
  memcpy(fixed, value, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);
  EXPECT_EQ(fixed[2], (7u << 16) | 6u);
  EXPECT_EQ(fixed[3], (5u << 16) | 4u);
  EXPECT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, nullptr)) << "no length asked";
}

// The last error a successful call leaves, for every call of the subset: some set it
// to 0, the rest leave it as it was.
TEST(LastError, AfterSuccess) {
  conf::ScratchDir dir;
  const std::string path = dir.File("f.bin");
  conf::WriteBytes(path, "0123456789");
  const std::string module = ModulePath("CONFMOD");
  std::vector<unsigned char> info = ReadInfo(module);
  HANDLE file = INVALID_HANDLE_VALUE;
  HMODULE loaded = nullptr;
  void* block = nullptr;
  char buffer[MAX_PATH];
  DWORD done = 0;
  void* value = nullptr;
  UINT length = 0;
  auto check = [](const char* call, bool succeeded, DWORD after) {
    // Must be the first statement, since the assertions that follow could run code that changes
    // the last error.
    const DWORD error = GetLastError();
    EXPECT_TRUE(succeeded) << call;
    EXPECT_EQ(error, after) << call;
  };
// The expression is evaluated as an argument of check, after the error is planted and before check
// reads it. This expands to two statements, so it cannot be the unbraced body of an if.
#define CASE(call, expression, after) \
  SetLastError(STALE_ERROR);          \
  check(call, (expression), after)
  // The handle is assigned inside the expression because the next cases use it, up to CloseHandle.
  CASE("CreateFileA, open", (file = conf::Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING)) != INVALID_HANDLE_VALUE, 0);
  CASE("ReadFile", ReadFile(file, buffer, 4, &done, nullptr) != 0, STALE_ERROR);
  CASE("WriteFile", WriteFile(file, "ab", 2, &done, nullptr) != 0, STALE_ERROR);
  CASE("SetFilePointer", SetFilePointer(file, 1, nullptr, FILE_BEGIN) == 1, STALE_ERROR);
  CASE("CloseHandle", CloseHandle(file) != 0, STALE_ERROR);
  CASE("CreateFileA, create-new", (file = conf::Open(dir.File("n.bin"), GENERIC_WRITE, 0, CREATE_NEW)) != INVALID_HANDLE_VALUE, 0);
  CloseHandle(file);
  // Truncating needs the file to exist, so this has to come before the DeleteFileA case.
  CASE("CreateFileA, truncate", (file = conf::Open(path, GENERIC_WRITE, 0, TRUNCATE_EXISTING)) != INVALID_HANDLE_VALUE, 0);
  CloseHandle(file);
  CASE("GetFileAttributesA", GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES, STALE_ERROR);
  CASE("DeleteFileA", DeleteFileA(path.c_str()) != 0, STALE_ERROR);
  CASE("GetModuleHandleA", GetModuleHandleA(nullptr) != nullptr, STALE_ERROR);
  CASE("GetModuleFileNameA", GetModuleFileNameA(nullptr, buffer, sizeof buffer) != 0, 0);
  // Loaded outside the macro, so this call's last error is not checked; the handle serves the next
  // two cases.
  loaded = LoadLibraryA("CONFMOD");
  CASE("GetProcAddress", GetProcAddress(loaded, "ConfAnswer") != nullptr, STALE_ERROR);
  CASE("FreeLibrary", FreeLibrary(loaded) != 0, STALE_ERROR);
  // The inner call sets mode 0 and returns the previous mode, which the outer call puts back. The
  // result says nothing about success, hence the true; the extra parentheses keep the comma
  // expression a single macro argument.
  CASE("SetErrorMode", (SetErrorMode(SetErrorMode(0)), true), STALE_ERROR);
  CASE("GetFileVersionInfoSizeA", GetFileVersionInfoSizeA(module.c_str(), nullptr) != 0, 0);
  // Refills the block at its own size, and the next case queries it.
  CASE("GetFileVersionInfoA", GetFileVersionInfoA(module.c_str(), 0, static_cast<DWORD>(info.size()), info.data()) != 0, 0);
  CASE("VerQueryValueA", VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length) != 0, STALE_ERROR);
  CASE("LocalAlloc", (block = LocalAlloc(LPTR, 16)) != nullptr, STALE_ERROR);
  // LocalFree and GlobalFree return null on success. Each block is freed before the variable is
  // used again.
  CASE("LocalFree", LocalFree(block) == nullptr, STALE_ERROR);
  CASE("GlobalAlloc", (block = GlobalAlloc(GPTR, 16)) != nullptr, STALE_ERROR);
  CASE("GlobalFree", GlobalFree(block) == nullptr, STALE_ERROR);
#undef CASE
}

TEST(LastError, EachThreadHasItsOwn) {
  SetLastError(1234);
  // Starts nonzero so that the 0 expected below must have been stored by the thread.
  DWORD seenByOther = STALE_ERROR;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(5678);
  });
  // The thread writes a local variable by reference, so it must have ended before that value is
  // read.
  other.join();
  EXPECT_EQ(seenByOther, 0u) << "a new thread starts with 0";
  // Joining may set this thread's own error; the other thread's never reaches it.
  EXPECT_NE(GetLastError(), 5678u);
}

}  // namespace
