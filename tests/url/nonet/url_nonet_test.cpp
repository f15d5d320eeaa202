// The internet library missing: the first URL marks it missing, and no later open
// tries to load it again. Natively the program's platform layer lies in a folder
// without the library, which is put there after the first failure; on Win32 the
// program runs in a Wine prefix where the library is disabled, and the driver's
// loads are counted at its import of LoadLibraryExA.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "url/url_support.h"

#if defined(_WIN32)
#include "support/iat_patch.h"
#endif

namespace {

// Without the library a base URL is ignored: a relative name is the local file's.
void ExpectBaseIgnored(const IOFns& io) {
  const char name[] = "viv-nonet-local.cmp";
  WriteFileBytes(name, ReadFileBytes(DataPath("page_noise.cmp")));
  const FileHandle local = io.Open(name, 0, 0, "http://127.0.0.1:9/", 0);
  EXPECT_GT(local, 0) << "the base was not ignored";
  EXPECT_EQ(io.Close(local), 0);
  std::remove(name);
}

#if defined(_WIN32)
typedef HMODULE(WINAPI* LoadLibraryExFn)(LPCSTR name, HANDLE file, DWORD flags);
LoadLibraryExFn RealLoadLibraryEx = nullptr;
int InternetLoads = 0;

HMODULE WINAPI CountingLoadLibraryEx(LPCSTR name, HANDLE file, DWORD flags) {
  if (name != nullptr && lstrcmpiA(name, "WININET") == 0) ++InternetLoads;
  return RealLoadLibraryEx(name, file, flags);
}

TEST(NoInternetLibrary, EveryUrlFailsAndNoSecondLoadIsTried) {
  const IOFns io = DefaultIO();
  void* original = nullptr;
  ASSERT_TRUE(PatchImport(Driver().module, "kernel32.dll", "LoadLibraryExA",
                          reinterpret_cast<void*>(CountingLoadLibraryEx), &original));
  RealLoadLibraryEx = reinterpret_cast<LoadLibraryExFn>(original);
  const char* url = "http://127.0.0.1:9/page.cmp";
  EXPECT_EQ(io.Open(url, 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(InternetLoads, 1);
  EXPECT_EQ(io.Open(url, 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(io.Open("page.cmp", 0, 0, "http://127.0.0.1:9/", 0), ERR_OPEN);
  EXPECT_EQ(InternetLoads, 1);
  // Local files still open, and base URLs are ignored.
  const FileHandle local = io.Open(DataPath("page_noise.cmp").c_str(), 0, 0, nullptr, 0);
  EXPECT_GT(local, 0);
  EXPECT_EQ(io.Close(local), 0);
  ExpectBaseIgnored(io);
  PatchImport(Driver().module, "kernel32.dll", "LoadLibraryExA", original, nullptr);
}
#else

namespace fs = std::filesystem;

// The folder the driver loads the library from: this program's, where its copy of
// the platform layer lies.
std::string ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// Removes the library copy placed in the program's folder, whatever the outcome.
struct PlacedLibrary {
  std::string path = ProgramFolder() + "/WININET.so";
  PlacedLibrary() { fs::remove(path); }
  ~PlacedLibrary() { fs::remove(path); }
};

TEST(NoInternetLibrary, EveryUrlFailsAndNoSecondLoadIsTried) {
  TempDir dir;
  const std::string root = dir.Path("root");
  fs::create_directories(root);
  WriteFileBytes(root + "/page.cmp", ReadFileBytes(DataPath("page_noise.cmp")));
  setenv("VIVERE_NET_CACHE_DIR", dir.Path("cache").c_str(), 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  UrlServer http;
  ASSERT_TRUE(http.Start("http", root, dir.Path("http.log")));
  PlacedLibrary placed;
  const IOFns io = DefaultIO();
  const std::string url = http.Url("page.cmp");
  const std::string base = http.Url("");

  EXPECT_EQ(io.Open(url.c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  // The library is there now, and would load; the driver does not try again.
  fs::copy_file(std::string(VIV_TEST_BIN_DIR) + "/WININET.so", placed.path);
  EXPECT_EQ(io.Open(url.c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(io.Open("page.cmp", 0, 0, base.c_str(), 0), ERR_OPEN);
  EXPECT_EQ(http.Requests(), std::vector<std::string>{});
  HMODULE library = LoadLibraryExA("WININET", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  EXPECT_NE(library, nullptr);
  if (library != nullptr) FreeLibrary(library);
  // Local files still open, and base URLs are ignored.
  const FileHandle local = io.Open((root + "/page.cmp").c_str(), 0, 0, nullptr, 0);
  EXPECT_GT(local, 0);
  EXPECT_EQ(io.Close(local), 0);
  ExpectBaseIgnored(io);
}
#endif

}  // namespace
