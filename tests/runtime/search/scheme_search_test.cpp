// Where the driver finds the module of "mem://" names: beside itself, else beside the
// program, else in the system folder (natively the platform library's folder), each
// by its full path; a module planted in the current folder or on PATH is never
// loaded. This program runs from a folder of its own, with a system folder of its own
// (natively the platform library's copy lies there; on Win32 it runs in a Wine prefix
// of its own), so each layout can be made. Each step loads a fresh copy of the driver
// from a folder of its own, whose scheme row has not been resolved yet, and the probe
// module tells which file was loaded. The binding, for its part, loads modules from
// its module folder only.
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "client/driver_load.h"
#include "client/mem_module.h"
#include "client/module_path.h"
#include "support/conf_support.h"
#include "viv_errors.h"
#include "viv_win.h"
#include "vivere.h"

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
const char SUFFIX[] = ".dll";
#else
const char SUFFIX[] = ".so";
#endif

std::string Bin(const std::string& name) { return std::string(VIV_TEST_BIN_DIR) + "/" + name + SUFFIX; }

// A path in the form paths are compared in: '/' for '\', lower case on Win32.
std::string Comparable(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
#if defined(_WIN32)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  }
  return out;
}

std::string ProbePath() {
#if defined(_WIN32)
  char value[MAX_PATH + 1] = {};
  const DWORD length = GetEnvironmentVariableA("VIV_PROBE_PATH", value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? Comparable(value) : "<none>";
#else
  const char* text = getenv("VIV_PROBE_PATH");
  return text != nullptr ? Comparable(text) : "<none>";
#endif
}

void ClearProbePath() {
#if defined(_WIN32)
  SetEnvironmentVariableA("VIV_PROBE_PATH", nullptr);
#else
  unsetenv("VIV_PROBE_PATH");
#endif
}

std::string ProgramFolder() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  return fs::path(path).parent_path().string();
}

std::string SystemFolder() {
  char path[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(path, length) : "";
}

// The probe as tevramn in folder; the path it is loaded from.
std::string Plant(const std::string& folder) {
  const fs::path to = fs::path(folder) / (std::string("tevramn") + SUFFIX);
  std::error_code error;
  fs::copy_file(Bin("probe_tevramn"), to, fs::copy_options::overwrite_existing, error);
  EXPECT_FALSE(error) << "planting in " << folder << ": " << error.message();
  return Comparable(to.string());
}

// Takes away a tevramn an earlier run left in a folder this program owns.
void Unplant(const std::string& folder) {
  std::error_code error;
  fs::remove(fs::path(folder) / (std::string("tevramn") + SUFFIX), error);
}

// The probe under each of names in root/current, made the current folder, and in
// root/on-path, put first on PATH.
void PlantInCurrentFolderAndPath(const fs::path& root, std::initializer_list<const char*> names) {
  for (const char* folder : {"current", "on-path"}) {
    fs::create_directory(root / folder);
    for (const char* name : names) {
      std::error_code error;
      fs::copy_file(Bin("probe_tevramn"), root / folder / (std::string(name) + SUFFIX),
                    fs::copy_options::overwrite_existing, error);
      EXPECT_FALSE(error) << "planting " << name << " in " << folder << ": " << error.message();
    }
  }
  fs::current_path(root / "current");
#if defined(_WIN32)
  char path[32768] = {};
  GetEnvironmentVariableA("PATH", path, sizeof path);
  SetEnvironmentVariableA("PATH", ((root / "on-path").string() + ";" + path).c_str());
#else
  const char* path = getenv("PATH");
  setenv("PATH", ((root / "on-path").string() + ":" + (path != nullptr ? path : "")).c_str(), 1);
#endif
}

// A fresh copy of the driver in a folder of its own: creates "mem://h7" through its
// default table. The handle's Seek gives 7 when the probe served it; the create's
// result otherwise.
int32_t CreateThroughFreshDriver(const std::string& folder) {
  static int serial = 0;
  const std::string driver =
      (fs::path(folder) / ("vivsearch" + std::to_string(++serial) + SUFFIX)).string();
  fs::copy_file(Bin("VIVERE"), driver);
  HMODULE module = LoadLibraryA(driver.c_str());
  if (module == nullptr) {
    ADD_FAILURE() << "LoadLibraryA(" << driver << "): " << GetLastError();
    return 0;
  }
  VivEreNewFn make = ProcAs<VivEreNewFn>(GetProcAddress(module, "VivEreNew"));
  VivEreIOFnsFn getIo = ProcAs<VivEreIOFnsFn>(GetProcAddress(module, "VivEreGetIOFns"));
  VivEreDocFn release = ProcAs<VivEreDocFn>(GetProcAddress(module, "DovEriVree"));
  CmpDoc* doc = nullptr;
  IOFns io = {};
  int32_t result = 0;
  if (make == nullptr || getIo == nullptr || release == nullptr || make(&doc) != 0 || getIo(doc, &io) != 0) {
    ADD_FAILURE() << "the copy cannot be bound";
  } else {
    const FileHandle file = io.Create("mem://h7", 0, 0, 0, 0);
    result = file > 0 ? io.Seek(file, 0, 0) : file;
    if (file > 0) io.Close(file);
    release(doc);
  }
  FreeLibrary(module);
  return result;
}

TEST(SchemeModuleSearch, DriverThenProgramThenSystemFolderNeverCurrentFolderOrPath) {
  const std::string program = ProgramFolder();
  const std::string system = SystemFolder();
  ASSERT_FALSE(program.empty());
  ASSERT_FALSE(system.empty());
  ASSERT_NE(Comparable(program), Comparable(system)) << "this program needs a system folder of its own";
  Unplant(program);
  Unplant(system);

  conf::ScratchDir scratch;
  const fs::path root = scratch.Path();
  for (const char* folder : {"d1", "d2", "d3", "d4"}) fs::create_directory(root / folder);
  // A module in the current folder and in a folder on PATH: the planting the system's
  // own search order would let in.
  PlantInCurrentFolderAndPath(root, {"tevramn"});

  // Step by step a module is put in one more place of the search, each earlier in it
  // than the last; the earliest place that holds one serves.
  ClearProbePath();
  EXPECT_EQ(CreateThroughFreshDriver((root / "d1").string()), ERR_CREATE)
      << "only the current folder and PATH hold the module";
  EXPECT_EQ(ProbePath(), "<none>") << "a planted module was loaded";

  const std::string inSystem = Plant(system);
  EXPECT_EQ(CreateThroughFreshDriver((root / "d2").string()), 7);
  EXPECT_EQ(ProbePath(), inSystem);

  const std::string inProgram = Plant(program);
  EXPECT_EQ(CreateThroughFreshDriver((root / "d3").string()), 7);
  EXPECT_EQ(ProbePath(), inProgram);

  const std::string inDriver = Plant((root / "d4").string());
  EXPECT_EQ(CreateThroughFreshDriver((root / "d4").string()), 7);
  EXPECT_EQ(ProbePath(), inDriver);

  fs::current_path(program);
  // Loaded modules stay while the process lives; a file Win32 keeps is taken away by
  // the next run.
  Unplant(program);
  Unplant(system);
}

// The binding (client/) loads the driver and the mem:// module by full path from its
// module folder alone. A same-named module in the current folder or on PATH (the
// probe, which has no TevIFSetup) is never loaded: with nothing in the default folder
// the driver's load fails; told a folder, the binding loads both modules from there.
TEST(BindingModuleSearch, ModuleFolderOnlyNeverCurrentFolderOrPath) {
  conf::ScratchDir scratch;
  const fs::path root = scratch.Path();
  fs::create_directory(root / "told");
  const fs::path before = fs::current_path();
  PlantInCurrentFolderAndPath(root, {"VIVERE", "tevramn"});

  ClearProbePath();
  LoadedDriver absent;
  EXPECT_FALSE(LoadDriver(nullptr, &absent)) << "the default folder holds no driver";
  EXPECT_EQ(absent.module, nullptr);
  EXPECT_EQ(ProbePath(), "<none>") << "a planted module was loaded";

  const fs::path told = root / "told";
  fs::copy_file(Bin("VIVERE"), told / (std::string("VIVERE") + SUFFIX));
  fs::copy_file(Bin("tevramn"), told / (std::string("tevramn") + SUFFIX));
  SetModuleFolder(told.string().c_str());
  LoadedDriver loaded;
  EXPECT_TRUE(LoadDriver(nullptr, &loaded)) << "error " << loaded.systemError << ", binding " << loaded.bindResult;
  const MemModuleCalls& mem = MemModule();
  EXPECT_NE(mem.io, nullptr);
  EXPECT_NE(mem.put, nullptr) << "the probe has no MemFilePut";
  char file[MAX_PATH + 1] = {};
  for (HMODULE module : {static_cast<HMODULE>(loaded.module), mem.module}) {
    if (module == nullptr) continue;
    const DWORD length = GetModuleFileNameA(module, file, MAX_PATH);
    EXPECT_EQ(Comparable(fs::path(std::string(file, length)).parent_path().string()), Comparable(told.string()));
  }
  EXPECT_EQ(ProbePath(), "<none>") << "a planted module was loaded";
  SetModuleFolder(nullptr);
  fs::current_path(before);
}

}  // namespace
