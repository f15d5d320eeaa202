// The Win32 build under Wine: ftp and http pages through Wine's own internet library,
// from servers that run_wine.py starts on 127.0.0.1 for this program. A scripted
// library of the same name lies beside the program and must not be loaded.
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

// Wine's InternetSetFilePointer is a stub that fails with 12016: an http stream
// cannot be positioned, so the document's size cannot be had. The open says so with
// ERR_SEEK, not with a header found wanting.
TEST(WineInternetLibrary, HttpPageThatCannotBePositionedFailsWithErrSeek) {
  const char* base = getenv("VIV_HTTP_URL_BASE");
  ASSERT_NE(base, nullptr) << "run through tests/url/run_wine.py --http";
  const std::string url = std::string(base) + "page_noise.cmp";
  EXPECT_EQ(ReadDocument(url).result, ERR_SEEK);
  const IOFns io = DefaultIO();
  const FileHandle handle = io.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  uint8_t header[16];
  EXPECT_EQ(io.Read(handle, header, sizeof header), 16) << "read in order it still can be";
  EXPECT_EQ(header[0], 16);
  EXPECT_EQ(io.Seek(handle, 0, 2), ERR_SEEK);
  EXPECT_EQ(io.Close(handle), 0);
}

}  // namespace
