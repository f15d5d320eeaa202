// The driver as the system loads it, under another file name from a folder of its
// own: its entry point is called by LoadLibraryA and FreeLibrary, it finds itself by
// an address inside it, and its scheme modules come from its own folder (the program's
// folder holds the real tevramn, which must not be used), loaded under error mode
// 0x8000 with the caller's mode restored. The module handles of a scheme keep their
// low 16 bits, which must be positive.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/conf_support.h"
#include "viv_errors.h"
#include "viv_win.h"
#include "vivere.h"

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
const char MODULE_SUFFIX[] = ".dll";
#else
const char MODULE_SUFFIX[] = ".so";
#endif

std::string Bin(const std::string& name) { return std::string(VIV_TEST_BIN_DIR) + "/" + name + MODULE_SUFFIX; }

std::string Environment(const char* name) {
#if defined(_WIN32)
  char value[64];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : "<unset>";
#else
  const char* value = getenv(name);
  return value != nullptr ? value : "<unset>";
#endif
}

void Unset(const char* name) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

// A folder of its own holding the driver as vivere2 and the probe module as tevramn.
class MovedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = scratch_.Path();
    ASSERT_FALSE(folder_.empty());
    fs::copy_file(Bin("VIVERE"), folder_ / (std::string("vivere2") + MODULE_SUFFIX));
    fs::copy_file(Bin("probe_tevramn"), folder_ / (std::string("tevramn") + MODULE_SUFFIX));
    driverPath_ = (folder_ / (std::string("vivere2") + MODULE_SUFFIX)).string();
  }
  // Loads the moved driver and opens a document's I/O table; false when anything fails.
  bool Load() {
    module_ = LoadLibraryA(driverPath_.c_str());
    if (module_ == nullptr) {
      ADD_FAILURE() << "LoadLibraryA(" << driverPath_ << "): " << GetLastError();
      return false;
    }
    VivEreNewFn make = ProcAs<VivEreNewFn>(GetProcAddress(module_, "VivEreNew"));
    VivEreIOFnsFn getIo = ProcAs<VivEreIOFnsFn>(GetProcAddress(module_, "VivEreGetIOFns"));
    release_ = ProcAs<VivEreDocFn>(GetProcAddress(module_, "DovEriVree"));
    if (make == nullptr || getIo == nullptr || release_ == nullptr || make(&doc_) != 0 || getIo(doc_, &io_) != 0) {
      ADD_FAILURE() << "the moved driver cannot be bound";
      return false;
    }
    return true;
  }
  void Unload() {
    if (doc_ != nullptr) release_(doc_);
    doc_ = nullptr;
    EXPECT_TRUE(FreeLibrary(module_));
    module_ = nullptr;
  }

  // Win32 keeps the file of a loaded module, and the scheme module stays loaded while
  // the process lives: there the folder stays behind in the temporary folder.
  conf::ScratchDir scratch_;
  fs::path folder_;
  std::string driverPath_;
  HMODULE module_ = nullptr;
  CmpDoc* doc_ = nullptr;
  VivEreDocFn release_ = nullptr;
  IOFns io_ = {};
};

TEST_F(MovedDriver, FindsItsSchemeModuleBesideItselfUnderTheQuietErrorMode) {
  Unset("VIV_PROBE_LOAD_MODE");
  const UINT original = SetErrorMode(SEM_FAILCRITICALERRORS);
  ASSERT_TRUE(Load());
  // A failed local open leaves its error behind; the successful calls of the first
  // scheme load clear it on both builds, so the missing Write is reported as such.
  const std::string missing = (folder_ / "none" / "missing.cmp").string();
  EXPECT_EQ(io_.Open(missing.c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  const FileHandle file = io_.Create("mem://h7", 0, 0, 0, 0);
  ASSERT_GT(file, 0) << "the module beside the driver was not the one loaded";
  EXPECT_EQ(Environment("VIV_PROBE_LOAD_MODE"), "32768") << "loaded under 0x8000, by the moved driver";
  EXPECT_EQ(SetErrorMode(original), SEM_FAILCRITICALERRORS) << "the caller's mode is back";
  EXPECT_EQ(io_.Write(file, "x", 1), ERR_NO_MODULE_OP) << "the probe has no Write; the real tevramn has";
  EXPECT_EQ(io_.Seek(file, 0, 0), 7);
  EXPECT_EQ(io_.Close(file), 0);
  Unload();
}

TEST_F(MovedDriver, SchemeModuleHandlesKeepTheirLow16BitsWhichMustBePositive) {
  ASSERT_TRUE(Load());
  const struct {
    const char* name;
    int32_t moduleHandle;  // 0: refused
  } cases[] = {
      {"mem://h7", 7},          {"mem://h32767", 32767}, {"mem://h65543", 7},
      {"mem://h65536", 0},      {"mem://h32768", 0},     {"mem://h0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    const FileHandle created = io_.Create(c.name, 0, 0, 0, 0);
    SetLastError(0);
    const FileHandle opened = io_.Open(c.name, 0, 0, nullptr, 0);
    if (c.moduleHandle == 0) {
      EXPECT_EQ(created, ERR_CREATE);
      EXPECT_EQ(opened, ERR_OPEN);
      continue;
    }
    ASSERT_GT(created, 0);
    ASSERT_GT(opened, 0);
    EXPECT_EQ(io_.Seek(created, 0, 0), c.moduleHandle) << "the module sees its handle's low 16 bits";
    EXPECT_EQ(io_.Seek(opened, 0, 0), c.moduleHandle);
    EXPECT_EQ(io_.Close(created), 0);
    EXPECT_EQ(io_.Close(opened), 0);
  }
  Unload();
}

// The create-new bit is the driver's own: a module never sees it, its other bits pass
// as they are, and with it a name the module already has (its Open gives a handle) is
// refused without a Create.
TEST_F(MovedDriver, SchemeModulesNeverSeeTheCreateNewBit) {
  ASSERT_TRUE(Load());
  Unset("VIV_PROBE_CREATE_MODE");
  SetLastError(0);
  const FileHandle plain = io_.Create("mem://h7", 0, 0, 0, 0x0003);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(Environment("VIV_PROBE_CREATE_MODE"), "3");
  EXPECT_EQ(io_.Close(plain), 0);
  Unset("VIV_PROBE_CREATE_MODE");
  SetLastError(0);
  EXPECT_EQ(io_.Create("mem://h7", 0, 0, 0, IO_CREATE_NEW | 0x0001), ERR_CREATE) << "the name is taken";
  EXPECT_EQ(Environment("VIV_PROBE_CREATE_MODE"), "<unset>") << "no Create reached the module";
  SetLastError(0);
  const FileHandle fresh = io_.Create("mem://h0new", 0, 0, 0, IO_CREATE_NEW | 0x0001);
  EXPECT_EQ(fresh, ERR_CREATE) << "the probe gives no handle for h0new";
  EXPECT_EQ(Environment("VIV_PROBE_CREATE_MODE"), "1") << "a free name is created, without the bit";
  Unload();
}

// LoadLibraryA attaches the module through the system (the attach is what gives it
// its own handle, and so its folder); FreeLibrary detaches and unmaps it; a new load
// attaches afresh.
TEST_F(MovedDriver, TheSystemAttachesAndDetachesIt) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Load());
    HMODULE own = nullptr;
    EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(io_.Create), &own));
    EXPECT_EQ(own, module_);
    const FileHandle file = io_.Create("mem://h9", 0, 0, 0, 0);
    ASSERT_GT(file, 0);
    EXPECT_EQ(io_.Seek(file, 0, 0), 9);
    EXPECT_EQ(io_.Close(file), 0);
    Unload();
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("vivere2"), nullptr) << "FreeLibrary took the module out of the process";
  }
}

}  // namespace
