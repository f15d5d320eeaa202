// The Win32 build under Wine: an ftp page read end to end through Wine's own internet
// library, from a server that run_wine.py starts on 127.0.0.1 for this program. A
// scripted library of the same name lies beside the program and must not be loaded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "url/url_support.h"

namespace {

TEST(WineInternetLibrary, FtpPageReadEndToEnd) {
  const char* base = getenv("VIV_FTP_URL_BASE");
  ASSERT_NE(base, nullptr) << "run through tests/url/run_wine.py --ftp";
  const std::vector<uint8_t> file = ReadFileBytes(DataPath("page_noise.cmp"));
  const DocumentRead read = ReadDocument(std::string(base) + "page_noise.cmp");
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.bytes, std::vector<uint8_t>(file.begin() + 16, file.end()));

  // While a URL is open, the library the driver holds is the system's.
  const IOFns io = DefaultIO();
  const FileHandle handle = io.Open((std::string(base) + "page_noise.cmp").c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("wininet"), path, sizeof path), 0u);
  for (char* p = path; *p != '\0'; ++p) *p = static_cast<char>(tolower(*p));
  EXPECT_NE(strstr(path, "\\system32\\wininet.dll"), nullptr) << path;
  EXPECT_EQ(io.Close(handle), 0);
}

}  // namespace
