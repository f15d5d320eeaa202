// URLs read through the driver and the native internet library from real servers on
// 127.0.0.1 (http, https, ftp) that each test starts and stops itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "url/url_support.h"

namespace {

constexpr DWORD NET_REASON_BYTES = 512;

namespace fs = std::filesystem;

// The reason of the calling thread's last failure, as a host asks the library for it.
struct Reason {
  DWORD error = 0;
  std::string text;
};
using LastResponseFn = BOOL(WINAPI*)(DWORD*, char*, DWORD*);
LastResponseFn LastResponseInfo() {
  HMODULE library = LoadLibraryExA("WININET", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC proc =
      library != nullptr ? GetProcAddress(library, "InternetGetLastResponseInfoA") : nullptr;
  EXPECT_NE(proc, nullptr);
  return proc != nullptr ? ProcAs<LastResponseFn>(proc) : nullptr;
}
Reason LastReason() {
  Reason reason;
  char text[NET_REASON_BYTES];
  DWORD length = sizeof text;
  LastResponseFn info = LastResponseInfo();
  if (info == nullptr || !info(&reason.error, text, &length)) return {0xFFFFFFFFu, "no reason"};
  reason.text.assign(text, length);
  return reason;
}

class Urls : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path("root");
    cache_ = dir_.Path("cache");
    fs::create_directories(root_ + "/dir");
    // The library's settings; short timeouts keep the failure cases quick.
    setenv("VIVERE_NET_CACHE_DIR", cache_.c_str(), 1);
    setenv("VIVERE_NET_CONNECT_TIMEOUT", "2", 1);
    setenv("VIVERE_NET_STALL_TIMEOUT", "1", 1);
    for (const char* name : {"VIVERE_NET_CA_FILE", "VIVERE_NET_MAX_REDIRECTS",
                             "VIVERE_NET_CACHE_LIMIT", "VIVERE_NET_TRANSFER_TIMEOUT",
                             "VIVERE_NET_HEURISTIC_AGE", "VIVERE_NET_MAX_DOCUMENT", "http_proxy", "HTTP_PROXY", "https_proxy",
                             "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy"})
      unsetenv(name);
    setenv("NO_PROXY", "127.0.0.1", 1);
    page_ = ReadFileBytes(DataPath("page_noise.cmp"));
    data_.assign(page_.begin() + 16, page_.end());
    WriteFileBytes(root_ + "/page.cmp", page_);
    WriteFileBytes(root_ + "/dir/a.cmp", page_);
    io_ = DefaultIO();
  }
  bool Serve(UrlServer* server, const std::string& mode,
             const std::vector<std::string>& extra = {}) {
    return server->Start(mode, root_, dir_.Path(mode + std::to_string(++servers_) + ".log"), extra);
  }
  // A certificate for names, made here and trusted through the CA setting.
  std::vector<std::string> Certificate(const std::string& names, bool trusted) {
    const std::string cert = dir_.Path("cert" + std::to_string(++servers_) + ".pem");
    const std::string key = dir_.Path("key" + std::to_string(servers_) + ".pem");
    EXPECT_TRUE(MakeCertificate(cert, key, names));
    if (trusted) setenv("VIVERE_NET_CA_FILE", cert.c_str(), 1);
    return {cert, key};
  }
  // The cache's entries: every file there but its secret.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const std::string& name : FilesBelow(cache_))
      if (name != "secret") names.push_back(name);
    return names;
  }
  static size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  TempDir dir_;
  std::string root_, cache_;
  std::vector<uint8_t> page_, data_;
  IOFns io_{};
  int servers_ = 0;
};

// First: no other test of the process may have loaded the library before it.
TEST_F(Urls, LocalNameWithoutBaseNeverLoadsTheLibrary) {
  ASSERT_EQ(GetModuleHandleA("WININET"), nullptr);
  const FileHandle handle = io_.Open((root_ + "/page.cmp").c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(GetModuleHandleA("WININET"), nullptr);
  EXPECT_EQ(io_.Close(handle), 0);
}

TEST_F(Urls, WholePageFromEachScheme) {
  UrlServer http, https, ftp;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_TRUE(Serve(&https, "https", Certificate("IP:127.0.0.1", true)));
  ASSERT_TRUE(Serve(&ftp, "ftp"));
  const std::string capitals = "HTTP://127.0.0.1:" + std::to_string(http.port) + "/page.cmp";
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"http", http.Url("page.cmp")},
      {"https", https.Url("page.cmp")},
      {"ftp", ftp.Url("page.cmp")},
      {"scheme in capitals", capitals},
      {"three redirects", http.Url("redirect/3/page.cmp")},
      {"ten redirects, the limit", http.Url("redirect/10/page.cmp")},
  };
  for (const auto& row : cases) {
    const DocumentRead read = ReadDocument(row.url);
    EXPECT_EQ(read.result, 0) << row.what;
    EXPECT_EQ(read.bytes, data_) << row.what;
  }
}

TEST_F(Urls, RelativeNameResolvesAgainstTheBaseUrl) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string base = http.Url("dir/");
  const DocumentRead read = ReadDocument("a.cmp", &base);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.bytes, data_);
  EXPECT_EQ(Count(http.Requests(), "GET /dir/a.cmp"), 1u);
}

TEST_F(Urls, CacheAnswersWithoutTheNetwork) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("page.cmp");
  ASSERT_EQ(ReadDocument(url).result, 0);
  ASSERT_EQ(Count(http.Requests(), "GET "), 1u);
  // Opened again while the server runs: its log shows no second request.
  EXPECT_EQ(ReadDocument(url).bytes, data_);
  EXPECT_EQ(Count(http.Requests(), "GET "), 1u);
  http.Stop();
  const DocumentRead gone = ReadDocument(url);
  EXPECT_EQ(gone.result, 0);
  EXPECT_EQ(gone.bytes, data_);

  // The folder and its entries are the owner's alone; entries are named by a hash.
  struct stat info;
  ASSERT_EQ(stat(cache_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::vector<std::string> names = Entries();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].find_first_not_of("0123456789abcdef"), std::string::npos) << names[0];
  EXPECT_EQ(names[0].size(), 64u);
  ASSERT_EQ(stat((cache_ + "/" + names[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Urls, CacheEvictsTheLeastRecentlyUsedFirst) {
  for (const char* name : {"a.cmp", "b.cmp", "c.cmp"}) WriteFileBytes(root_ + "/" + name, page_);
  setenv("VIVERE_NET_CACHE_LIMIT", std::to_string(page_.size() * 5 / 2).c_str(), 1);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_EQ(ReadDocument(http.Url("a.cmp")).result, 0);
  ASSERT_EQ(ReadDocument(http.Url("b.cmp")).result, 0);
  ASSERT_EQ(ReadDocument(http.Url("a.cmp")).result, 0);  // from the cache: a is used now
  ASSERT_EQ(ReadDocument(http.Url("c.cmp")).result, 0);  // b must go
  EXPECT_EQ(Entries().size(), 2u);
  http.Stop();
  EXPECT_EQ(ReadDocument(http.Url("a.cmp")).result, 0);
  EXPECT_EQ(ReadDocument(http.Url("c.cmp")).result, 0);
  EXPECT_EQ(io_.Open(http.Url("b.cmp").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
}

TEST_F(Urls, FtpStreamsArePositionedByReading) {
  const std::vector<uint8_t> bytes = UrlPattern(20000);
  WriteFileBytes(root_ + "/f20000", bytes);
  WriteFileBytes(root_ + "/f16384", UrlPattern(16384));
  UrlServer ftp;
  ASSERT_TRUE(Serve(&ftp, "ftp"));

  FileHandle handle = io_.Open(ftp.Url("f20000").c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  uint8_t got[100];
  ASSERT_EQ(io_.Read(handle, got, 100), 100);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 100), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  const struct {
    int32_t offset;
    uint32_t origin;
    int32_t position;
  } moves[] = {
      {0, 1, 100},  {0, 2, 20000}, {0, 0, 0},         {100, 1, 100}, {-50, 1, 50},
      {-10, 2, 19990}, {5, 2, 20000}, {4321, 0, 4321}, {9, 7, 9},
      // Before the start: refused, and the stream stays where it was.
      {-1, 0, -1},  {-10, 1, -1},   {0, 1, 9},        {-20001, 2, -1}, {0, 1, 9},
  };
  for (const auto& move : moves)
    EXPECT_EQ(io_.Seek(handle, move.offset, move.origin), move.position)
        << move.offset << " from " << move.origin;
  // The stream really stands where the seeks say.
  ASSERT_EQ(io_.Seek(handle, 12345, 0), 12345);
  ASSERT_EQ(io_.Read(handle, got, 10), 10);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 10), std::vector<uint8_t>(bytes.begin() + 12345, bytes.begin() + 12355));
  EXPECT_EQ(io_.Close(handle), 0);

  handle = io_.Open(ftp.Url("f16384").c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Seek(handle, 0, 2), 16384);
  EXPECT_EQ(io_.Close(handle), 0);
}

TEST_F(Urls, HttpStreamsArePositionedByTheLibrary) {
  const std::vector<uint8_t> bytes = UrlPattern(50000);
  WriteFileBytes(root_ + "/p50000", bytes);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const FileHandle handle = io_.Open(http.Url("p50000").c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  const struct {
    int32_t offset;
    uint32_t origin;
    int32_t position;
  } moves[] = {
      {0, 2, 50000}, {100, 0, 100}, {10, 1, 110}, {-16, 2, 49984}, {5, 7, 5}, {-6, 1, -1},
  };
  for (const auto& move : moves) {
    EXPECT_EQ(io_.Seek(handle, move.offset, move.origin), move.position)
        << move.offset << " from " << move.origin;
    if (move.position < 0) continue;
    uint8_t got[4];
    ASSERT_EQ(io_.Read(handle, got, 4), move.position + 4 <= 50000 ? 4 : 50000 - move.position);
    if (move.position + 4 <= 50000) {
      EXPECT_EQ(std::vector<uint8_t>(got, got + 4),
                std::vector<uint8_t>(bytes.begin() + move.position, bytes.begin() + move.position + 4));
    }
    ASSERT_EQ(io_.Seek(handle, move.position, 0), move.position);
  }
  EXPECT_EQ(io_.Close(handle), 0);
}

TEST_F(Urls, WritesAreRefusedAndSendNothing) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const FileHandle handle = io_.Open(http.Url("page.cmp").c_str(), 0, 0, nullptr, 2);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Write(handle, "abcd", 4), ERR_ACCESS);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(http.Requests(), std::vector<std::string>{"GET /page.cmp"});
}

TEST_F(Urls, FailedFetchesOpenNothingAndCacheNothing) {
  UrlServer http, untrusted, wrongName, gone;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_TRUE(Serve(&untrusted, "https", Certificate("IP:127.0.0.1", false)));
  ASSERT_TRUE(Serve(&wrongName, "https", Certificate("DNS:localhost", true)));
  ASSERT_TRUE(Serve(&gone, "http"));
  const std::string refused = gone.Url("page.cmp");
  gone.Stop();
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"404", http.Url("status/404")},
      {"500", http.Url("status/500")},
      {"connection refused", refused},
      {"closes mid-body", http.Url("cut/page.cmp")},
      {"stalls mid-body", http.Url("stall/page.cmp")},
      {"never answers", http.Url("silent")},
      {"eleven redirects", http.Url("redirect/11/page.cmp")},
      {"redirect to a local file", http.Url("goto?file://" + root_ + "/page.cmp")},
      {"larger than a document can be", http.Url("huge")},
      {"untrusted certificate", untrusted.Url("page.cmp")},
      {"certificate for another name", wrongName.Url("page.cmp")},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(io_.Open(row.url.c_str(), 0, 0, nullptr, 0), ERR_OPEN) << row.what;
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << row.what;
  }
}

TEST_F(Urls, FailedOpenLeavesItsReasonForTheThread) {
  UrlServer http, untrusted, wrongName, gone;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_TRUE(Serve(&untrusted, "https", Certificate("IP:127.0.0.1", false)));
  ASSERT_TRUE(Serve(&wrongName, "https", Certificate("DNS:localhost", true)));
  ASSERT_TRUE(Serve(&gone, "http"));
  const std::string refused = gone.Url("page.cmp");
  gone.Stop();
  const struct {
    std::string url;
    DWORD error;
    const char* text;
  } cases[] = {
      {http.Url("status/404"), 0, "HTTP 404 Not Found"},
      {http.Url("status/503"), 0, "HTTP 503 Service Unavailable"},
      {refused, 12029, "connection refused"},
      {http.Url("stall/page.cmp"), 12002, "timed out"},
      {http.Url("cut/page.cmp"), 12031, "connection closed before the whole document came"},
      {http.Url("redirect/11/page.cmp"), 12156, "too many redirects"},
      {http.Url("goto?file://" + root_ + "/page.cmp"), 12156,
       "redirect to a scheme other than http, https or ftp"},
      {untrusted.Url("page.cmp"), 12045, "certificate not trusted"},
      {wrongName.Url("page.cmp"), 12038, "certificate does not match the host name"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(io_.Open(row.url.c_str(), 0, 0, nullptr, 0), ERR_OPEN) << row.text;
    const Reason reason = LastReason();
    EXPECT_EQ(reason.error, row.error) << row.text;
    EXPECT_EQ(reason.text, row.text);
  }

  // An FTP server's own reply is the reason.
  UrlServer ftp;
  ASSERT_TRUE(Serve(&ftp, "ftp"));
  EXPECT_EQ(io_.Open(ftp.Url("missing.cmp").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(LastReason().text.rfind("FTP 550 ", 0), 0u) << LastReason().text;

  // Another thread's failure is its own; an open that succeeds leaves no reason.
  EXPECT_EQ(io_.Open(http.Url("status/404").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  Reason other;
  std::thread([&] {
    EXPECT_EQ(io_.Open(refused.c_str(), 0, 0, nullptr, 0), ERR_OPEN);
    other = LastReason();
  }).join();
  EXPECT_EQ(other.text, "connection refused");
  EXPECT_EQ(LastReason().text, "HTTP 404 Not Found");
  const FileHandle handle = io_.Open(http.Url("page.cmp").c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(LastReason().error, 0u);
  EXPECT_EQ(LastReason().text, "");
}

TEST_F(Urls, ReasonTextFollowsTheBufferRules) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_EQ(io_.Open(http.Url("status/404").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  LastResponseFn info = LastResponseInfo();
  ASSERT_NE(info, nullptr);
  const std::string expected = "HTTP 404 Not Found";
  DWORD error = 1;
  char text[64];
  // Too small by one, and no buffer at all: nothing written, the size needed given.
  DWORD length = static_cast<DWORD>(expected.size());
  memset(text, 'x', sizeof text);
  EXPECT_FALSE(info(&error, text, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, expected.size() + 1);
  EXPECT_EQ(text[0], 'x');
  length = 0;
  EXPECT_FALSE(info(&error, nullptr, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, expected.size() + 1);
  // Exactly the size needed: the text, its length without the zero.
  EXPECT_TRUE(info(&error, text, &length));
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(info(nullptr, text, &length));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Urls, PasswordLeavesNoTraceInTheCache) {
  UrlServer ftp;
  ASSERT_TRUE(Serve(&ftp, "ftp", {"reader", "s3cret-word"}));
  const std::string url =
      "ftp://reader:s3cret-word@127.0.0.1:" + std::to_string(ftp.port) + "/page.cmp";
  const DocumentRead read = ReadDocument(url);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.bytes, data_);
  EXPECT_EQ(Count(ftp.Requests(), "USER reader"), 1u);
  const std::vector<std::string> names = Entries();
  ASSERT_EQ(names.size(), 1u);
  for (const char* secret : {"s3cret-word", "reader"}) {
    EXPECT_EQ(names[0].find(secret), std::string::npos);
    EXPECT_FALSE(AnyFileHolds(cache_, secret)) << secret;
  }
}

TEST_F(Urls, RecordWhoseReopenFailedStaysAUrlRecord) {
  UrlServer ftp;
  ASSERT_TRUE(Serve(&ftp, "ftp"));
  const FileHandle handle = io_.Open(ftp.Url("page.cmp").c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  uint8_t got[100];
  ASSERT_EQ(io_.Read(handle, got, 100), 100);
  // The server and the cache entry go: going back cannot open the URL again.
  ftp.Stop();
  fs::remove_all(cache_);
  EXPECT_EQ(io_.Seek(handle, 0, 0), -1);
  EXPECT_EQ(io_.Read(handle, got, 100), -1);
  EXPECT_EQ(io_.Seek(handle, 10, 1), -1);
  EXPECT_EQ(io_.Write(handle, "x", 1), ERR_ACCESS);
  EXPECT_EQ(io_.Close(handle), 0);
}

TEST_F(Urls, BadNamesFailClearly) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string longBase = http.Url(std::string(900, 'd') + "/");
  const std::string notUrl = "not a url";
  const struct {
    const char* what;
    std::string name;
    const char* base;
  } cases[] = {
      {"name longer than 1023", http.Url(std::string(1100, 'a')), nullptr},
      {"combined URL longer than 1023", std::string(200, 'n') + ".cmp", longBase.c_str()},
      {"base that is not a URL", "page.cmp", notUrl.c_str()},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(io_.Open(row.name.c_str(), 0, 0, row.base, 0), ERR_OPEN) << row.what;
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << row.what;
  }
  EXPECT_EQ(http.Requests(), std::vector<std::string>{});
}

TEST_F(Urls, ProxyFromTheEnvironment) {
  UrlServer proxy;
  ASSERT_TRUE(Serve(&proxy, "http"));
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port)).c_str(), 1);
  setenv("NO_PROXY", "localhost", 1);
  const DocumentRead read = ReadDocument("http://vivere.invalid/page.cmp");
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.bytes, data_);
  EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"GET http://vivere.invalid/page.cmp"});
}

}  // namespace
