// Modules, what only the native layer has: the module-name rule, modules mapped with
// the program, and exports as the dynamic loader finds them.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "plat_test_util.h"
#include "winapi_subset.h"

namespace {

using plat_test::BinDir;

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Loads and frees the test module around each test, so every test starts with it
// unloaded.
class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GetModuleHandleA("PLATTESTMOD"), nullptr); }
};

TEST_F(ModulesTest, NamesFollowTheModuleNameRule) {
  const std::string full = BinDir() + "/PLATTESTMOD.so";
  struct Case {
    const char* what;
    std::string name;
    DWORD flags;
  };
  const Case cases[] = {
      {"bare name gets .so, found in the system directory", "PLATTESTMOD", 0},
      {"case is ignored and .dll stands for .so", "plattestmod.DLL", 0},
      {"the system-directory search", "PlatTestMod", LOAD_LIBRARY_SEARCH_SYSTEM32},
      {"a full path without extension", BinDir() + "/PLATTESTMOD", 0},
      {"a full path as it stands", full, LOAD_LIBRARY_SEARCH_SYSTEM32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HMODULE module = LoadLibraryExA(c.name.c_str(), nullptr, c.flags);
    ASSERT_NE(module, nullptr) << GetLastError();
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    EXPECT_EQ(std::string(path, length), RealPath(full));
    EXPECT_EQ(GetModuleHandleA("plattestmod.dll"), module);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleA("PLATTESTMOD"), nullptr);
  }
}

TEST_F(ModulesTest, MissingModulesGive126AndNeverComeFromTheCurrentDirectory) {
  plat_test::TempDir dir;
  std::string copy = plat_test::ReadBytes(BinDir() + "/PLATTESTMOD.so");
  ASSERT_FALSE(copy.empty());
  plat_test::WriteBytes(dir.File("CWDONLY.so"), copy);
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const struct {
    const char* name;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"CWDONLY", 0, ERROR_MOD_NOT_FOUND},
      {"CWDONLY.so", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_MOD_NOT_FOUND},
      {"./CWDONLY.so", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_INVALID_PARAMETER},
      {"NOSUCHMODULE", 0, ERROR_MOD_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(c.name, nullptr, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // With a directory in the name, Win32 takes it relative to the current directory.
  HMODULE module = LoadLibraryA("./CWDONLY");
  EXPECT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  ASSERT_EQ(chdir(previous), 0);
}

// A loaded module is found by its full path or its name before any file is looked
// at, as Win32 finds it in its list of loaded modules: its file may be gone.
TEST_F(ModulesTest, ALoadedModuleAnswersItsPathAndNameWithAReferenceEach) {
  plat_test::TempDir dir;
  const std::string file = dir.File("GONEMOD.so");
  plat_test::WriteBytes(file, plat_test::ReadBytes(BinDir() + "/PLATTESTMOD.so"));
  HMODULE module = LoadLibraryA(file.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_EQ(LoadLibraryA(file.c_str()), module);
  EXPECT_EQ(LoadLibraryA("GoneMod"), module);
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  EXPECT_EQ(std::string(path, length), RealPath(dir.path()) + "/GONEMOD.so");
  EXPECT_NE(GetProcAddress(module, "PlatTestAnswer"), nullptr);
  // Three references: the module stays until the third FreeLibrary.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("GONEMOD"), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("GONEMOD"), nullptr);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(file.c_str()), nullptr) << "unloaded, and its file is gone";
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A module the loader keeps after its last FreeLibrary comes back whole, by name and
// by path, with its exports and its file name.
TEST_F(ModulesTest, AModuleTheLoaderKeepsLoadsAgainWhole) {
  const std::string full = RealPath(BinDir() + "/PLATTESTKEPT.so");
  HMODULE module = LoadLibraryA("PLATTESTKEPT");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_TRUE(FreeLibrary(module));
  for (const std::string& name : {std::string("plattestkept.dll"), full}) {
    SCOPED_TRACE(name);
    HMODULE again = LoadLibraryA(name.c_str());
    ASSERT_EQ(again, module);
    typedef int (*Answer)(void);
    Answer answer = reinterpret_cast<Answer>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(again, "PlatTestAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(again, "malloc"), nullptr);
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(again, path, sizeof path);
    EXPECT_EQ(std::string(path, length), full);
    HMODULE owner = nullptr;
    EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(answer), &owner));
    EXPECT_EQ(owner, module);
    EXPECT_TRUE(FreeLibrary(again));
  }
}

TEST_F(ModulesTest, FreeLibraryOfAStartupModuleKeepsItAndOfGarbageFails) {
  HMODULE platform = GetModuleHandleA("VIVPLAT");
  ASSERT_NE(platform, nullptr);
  EXPECT_TRUE(FreeLibrary(platform));
  EXPECT_EQ(GetModuleHandleA("vivplat.dll"), platform);
  int local = 0;
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&local)));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModulesTest, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryA("PLATTESTMOD");
  ASSERT_NE(module, nullptr);
  typedef int (*Answer)(void);
  // Through void (*)(void), the function type that converts to any other.
  Answer answer = reinterpret_cast<Answer>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(module, "PlatTestAnswer")));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // "malloc" is reachable from the module through its dependencies, but is not its own.
  for (const char* name : {"NoSuchExport", "malloc", "platTestAnswer"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(2))), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(GetProcAddress(GetModuleHandleA("VIVPLAT"), "GetLastError"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  int local = 0;
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&local), "PlatTestAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
