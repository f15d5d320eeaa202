// What the conformance cases share: a scratch folder, files made and read with the C
// library, and the one rule for the cases where Wine departs from the documented
// Win32 answer.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "viv_win.h"

namespace conf {

#if defined(_WIN32)
constexpr bool ON_WIN32 = true;
#else
constexpr bool ON_WIN32 = false;
#endif

// Wine runs as root in the ordinary test run, and root writes read-only files there;
// tests/run_unprivileged.sh marks the run as another user.
inline bool WineAsRoot() { return ON_WIN32 && getenv("VIV_UNPRIVILEGED") == nullptr; }

// The answer a case expects: the documented one, except on Win32 where Wine is known
// to answer otherwise. Each caller names the departure, so no case passes silently.
template <typename T>
T Expected(T documented, T wine, bool wineDeparts, const char* departure) {
  if (ON_WIN32 && wineDeparts) {
    testing::Test::RecordProperty("wine_departs", departure);
    printf("[ wine departs from the documented answer ] %s\n", departure);
    return wine;
  }
  return documented;
}

// A fresh folder in the system's temporary folder, removed with all it holds.
class ScratchDir {
 public:
  ScratchDir() {
    namespace fs = std::filesystem;
    static int serial = 0;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      fs::path candidate = base / ("vivconf-" + std::to_string(stamp) + "-" + std::to_string(++serial));
      if (fs::create_directory(candidate, error)) path_ = candidate.string();
    }
    EXPECT_FALSE(path_.empty()) << "no scratch folder in " << base.string();
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    std::error_code error;
    // Read-only files must become writable before they can be removed on Win32.
    for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it);
         it.increment(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  ASSERT_EQ(fclose(out), 0);
}

// The file's bytes, or "<missing>" when it cannot be opened.
inline std::string ReadBytes(const std::string& path) {
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) return "<missing>";
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  fclose(in);
  return bytes;
}

inline HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
}

// Closes a handle at the end of a scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (Valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A value no call of the suite ever sets, put in the last error before a call so the
// case sees whether the call set it.
constexpr DWORD STALE_ERROR = 77;

}  // namespace conf
