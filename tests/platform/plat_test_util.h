// Small helpers of the platform tests: a temporary folder, file contents, paths.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ftw.h>

#include <string>

#include <gtest/gtest.h>

#include "winapi_subset.h"

namespace plat_test {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vivplat-XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    if (!path_.empty()) {
      nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  static int Remove(const char* path, const struct stat*, int, struct FTW*) {
    chmod(path, 0700);
    return remove(path);
  }
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  ASSERT_EQ(fclose(out), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

inline std::string ReadBytes(const std::string& path) {
  std::string bytes;
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  fclose(in);
  return bytes;
}

// The folder of the test programs and of the modules built beside them.
inline std::string BinDir() { return VIV_TEST_BIN_DIR; }

}  // namespace plat_test
