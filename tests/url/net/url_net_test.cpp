// URLs read through the driver and the native internet library from real servers on
// 127.0.0.1 (http, https, ftp) that each test starts and stops itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net_internal.h"
#include "url/url_support.h"

namespace {

constexpr DWORD NET_REASON_BYTES = 512;

namespace fs = std::filesystem;

// The reason of the calling thread's last failure, as a host asks the library for it.
struct Reason {
  DWORD error = 0;
  std::string text;
};
// A function of the internet library, as a host looks it up.
template <typename Fn>
Fn LibraryFunction(const char* name) {
  HMODULE library = LoadLibraryExA("WININET", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC proc = library != nullptr ? GetProcAddress(library, name) : nullptr;
  EXPECT_NE(proc, nullptr) << name;
  return proc != nullptr ? ProcAs<Fn>(proc) : nullptr;
}
using LastResponseFn = BOOL(WINAPI*)(DWORD*, char*, DWORD*);
LastResponseFn LastResponseInfo() {
  return LibraryFunction<LastResponseFn>("InternetGetLastResponseInfoA");
}

// Whether the cache alone (the cache-only session) answers url now.
bool CacheAnswers(const std::string& url) {
  using OpenFn = void*(WINAPI*)(const char*, DWORD, const char*, const char*, DWORD);
  using OpenUrlFn = void*(WINAPI*)(void*, const char*, const char*, DWORD, DWORD, uintptr_t);
  using CloseFn = BOOL(WINAPI*)(void*);
  const OpenFn open = LibraryFunction<OpenFn>("InternetOpenA");
  const OpenUrlFn openUrl = LibraryFunction<OpenUrlFn>("InternetOpenUrlA");
  const CloseFn close = LibraryFunction<CloseFn>("InternetCloseHandle");
  if (open == nullptr || openUrl == nullptr || close == nullptr) return false;
  void* session = open("test", 0, nullptr, nullptr, 0x01000000u);
  if (session == nullptr) return false;
  void* stream = openUrl(session, url.c_str(), nullptr, 0, 0, 0);
  if (stream != nullptr) close(stream);
  close(session);
  return stream != nullptr;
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
                             "VIVERE_NET_HEURISTIC_AGE", "VIVERE_NET_MAX_DOCUMENT", "http_proxy",
                             "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy"})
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
  // What the default table's open of name (against base, when given) gives: 0 for a
  // handle, which it closes again, or the error.
  int32_t OpenResult(const std::string& name, const char* base = nullptr) {
    const FileHandle handle = io_.Open(name.c_str(), 0, 0, base, 0);
    if (handle <= 0) return handle;
    EXPECT_EQ(io_.Close(handle), 0);
    return 0;
  }
  // Reads url as a document and gives the name of the entry it added to the cache.
  std::string Fetched(const std::string& url) {
    const std::vector<std::string> before = Entries();
    EXPECT_EQ(ReadDocument(url).result, 0) << url;
    for (const std::string& name : Entries())
      if (std::count(before.begin(), before.end(), name) == 0) return cache_ + "/" + name;
    ADD_FAILURE() << "no new entry for " << url;
    return cache_ + "/none";
  }
  // Waits (bounded) until the server has logged a request that begins with prefix.
  static bool AwaitRequest(const UrlServer& server, const std::string& prefix) {
    for (int i = 0; i < 1000; ++i) {
      if (Count(server.Requests(), prefix) > 0) return true;
      const struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return false;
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
  ASSERT_EQ(ReadDocument(http.Url("a.cmp")).result, 0);  // at once: a's stamp is the newest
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
      {"300 with nowhere to go", http.Url("status/300")},
      {"connection refused", refused},
      {"closes mid-body", http.Url("cut/page.cmp")},
      {"stalls mid-body", http.Url("stall/page.cmp")},
      {"never answers", http.Url("silent")},
      {"eleven redirects, past the limit", http.Url("redirect/11/page.cmp")},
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

TEST_F(Urls, CredentialsArePartOfTheLookup) {
  UrlServer http, ftp;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_TRUE(Serve(&ftp, "ftp", {"reader", "s3cret-word"}));
  const std::string port = std::to_string(http.port);
  const std::string withPassword = "http://alice:s3cret-word@127.0.0.1:" + port + "/page.cmp";
  ASSERT_EQ(ReadDocument(withPassword).result, 0);
  ASSERT_EQ(Count(http.Requests(), "GET /page.cmp"), 1u);
  ASSERT_EQ(ReadDocument(withPassword).result, 0);
  EXPECT_EQ(Count(http.Requests(), "GET /page.cmp"), 1u) << "the same credentials: the cache";
  // No credentials, another password: each asks the server, never the entry above.
  for (const std::string& other :
       {http.Url("page.cmp"), "http://alice:guess@127.0.0.1:" + port + "/page.cmp"}) {
    EXPECT_FALSE(CacheAnswers(other)) << other;
  }
  EXPECT_TRUE(CacheAnswers(withPassword));
  ASSERT_EQ(ReadDocument(http.Url("page.cmp")).result, 0);
  EXPECT_EQ(Count(http.Requests(), "GET /page.cmp"), 2u);

  // An ftp user's file is not served to an anonymous URL, nor to a wrong password.
  const std::string user = "ftp://reader:s3cret-word@127.0.0.1:" + std::to_string(ftp.port);
  ASSERT_EQ(ReadDocument(user + "/page.cmp").result, 0);
  EXPECT_FALSE(CacheAnswers(ftp.Url("page.cmp")));
  const std::string wrong = "ftp://reader:guess@127.0.0.1:" + std::to_string(ftp.port);
  EXPECT_EQ(io_.Open((wrong + "/page.cmp").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(Count(ftp.Requests(), "PASS"), 2u);

  // Names come from a keyed hash: another cache (another secret) names the same URL
  // otherwise, and the secret is the owner's alone.
  std::vector<std::string> first = Entries();
  const std::string other = dir_.Path("other-cache");
  setenv("VIVERE_NET_CACHE_DIR", other.c_str(), 1);
  ASSERT_EQ(ReadDocument(withPassword).result, 0);
  const std::vector<std::string> second = FilesBelow(other);
  ASSERT_EQ(second.size(), 2u);
  for (const std::string& name : second)
    EXPECT_EQ(std::count(first.begin(), first.end(), name), 0) << name;
  struct stat info;
  ASSERT_EQ(stat((other + "/secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
}

TEST_F(Urls, FreshnessAsAnHttpCacheKeepsIt) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("page.cmp");
  // Within max-age the cache answers alone, whatever the heuristic age.
  setenv("VIVERE_NET_HEURISTIC_AGE", "0", 1);
  const std::string lasting = http.Url("cc/max-age=600/page.cmp");
  ASSERT_EQ(ReadDocument(lasting).result, 0);
  EXPECT_EQ(ReadDocument(lasting).bytes, data_);
  EXPECT_EQ(Count(http.Requests(), "GET /cc/max-age=600/"), 1u);

  // Without an expiry of its own, the heuristic age (0 here): stale at once, so the
  // cache alone does not answer, and the next open asks the server if it changed.
  ASSERT_EQ(ReadDocument(url).result, 0);
  EXPECT_FALSE(CacheAnswers(url));
  EXPECT_EQ(ReadDocument(url).bytes, data_);
  EXPECT_EQ(http.Requests().back(), "GET /page.cmp 304");
  // A changed document is seen at the next open.
  std::vector<uint8_t> changed = page_;
  changed.back() ^= 0xFF;
  WriteFileBytes(root_ + "/page.cmp", changed);
  EXPECT_EQ(ReadDocument(url).bytes, std::vector<uint8_t>(changed.begin() + 16, changed.end()));
  EXPECT_EQ(http.Requests().back(), "GET /page.cmp");

  // no-store: the open reads it, the cache keeps nothing; no-cache: kept, never
  // served without the server.
  const size_t before = Entries().size();
  const DocumentRead unstored = ReadDocument(http.Url("cc/no-store/page.cmp"));
  EXPECT_EQ(unstored.result, 0);
  EXPECT_EQ(unstored.bytes.size(), data_.size());
  EXPECT_EQ(Entries().size(), before);
  ASSERT_EQ(ReadDocument(http.Url("cc/no-cache/page.cmp")).result, 0);

  // The server gone: a stale entry is still served (the offline reopen), a no-cache
  // one is not.
  http.Stop();
  setenv("VIVERE_NET_CONNECT_TIMEOUT", "1", 1);
  const DocumentRead offline = ReadDocument(url);
  EXPECT_EQ(offline.result, 0);
  EXPECT_EQ(offline.bytes, std::vector<uint8_t>(changed.begin() + 16, changed.end()));
  EXPECT_EQ(io_.Open(http.Url("cc/no-cache/page.cmp").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
}

TEST_F(Urls, FtpEntriesFollowTheHeuristicAge) {
  UrlServer ftp;
  ASSERT_TRUE(Serve(&ftp, "ftp"));
  ASSERT_EQ(ReadDocument(ftp.Url("page.cmp")).result, 0);
  ASSERT_EQ(ReadDocument(ftp.Url("page.cmp")).result, 0);
  EXPECT_EQ(Count(ftp.Requests(), "RETR"), 1u);
  setenv("VIVERE_NET_HEURISTIC_AGE", "0", 1);
  // Stale now: fetched again (the seeks of the open reopen the record's own entry).
  const DocumentRead again = ReadDocument(ftp.Url("page.cmp"));
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.bytes, data_);
  EXPECT_EQ(Count(ftp.Requests(), "RETR"), 2u);
}

TEST_F(Urls, StalledFetchShowsNothingToOtherOpens) {
  setenv("VIVERE_NET_STALL_TIMEOUT", "3", 1);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("stall/page.cmp");
  int32_t first = 0;
  std::thread fetch([&] { first = io_.Open(url.c_str(), 0, 0, nullptr, 0); });
  EXPECT_TRUE(AwaitRequest(http, "GET /stall/"));
  // Half the page has come: a second open finds no entry, not half of one.
  EXPECT_FALSE(CacheAnswers(url));
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  fetch.join();
  EXPECT_EQ(first, ERR_OPEN);
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(Urls, KilledFetchLeavesNoTemporary) {
  setenv("VIVERE_NET_STALL_TIMEOUT", "30", 1);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("stall/page.cmp");
  for (int round = 0; round < 2; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      io_.Open(url.c_str(), 0, 0, nullptr, 0);
      _exit(0);
    }
    EXPECT_TRUE(AwaitRequest(http, "GET /stall/"));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{});

  // Temporaries a file system without nameless files made go once their fetch must
  // have ended; one of a fetch still running stays.
  WriteFileBytes(cache_ + "/.fetch.dead01", page_);
  WriteFileBytes(cache_ + "/.fetch.alive1", page_);
  const struct timespec old[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (cache_ + "/.fetch.dead01").c_str(), old, 0), 0);
  ASSERT_EQ(ReadDocument(http.Url("page.cmp")).result, 0);
  std::vector<std::string> names = Entries();
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], ".fetch.alive1");
}

TEST_F(Urls, EntryIsNeverEvictedBeforeItsReopen) {
  // A limit below one page: each fetch needs the whole cache, and parallel fetches
  // would evict one another's entries before their reopens.
  setenv("VIVERE_NET_CACHE_LIMIT", std::to_string(page_.size() / 2).c_str(), 1);
  setenv("VIVERE_NET_MAX_DOCUMENT", std::to_string(page_.size() * 4).c_str(), 1);
  const char* names[] = {"a.cmp", "b.cmp", "c.cmp", "d.cmp"};
  for (const char* name : names) WriteFileBytes(root_ + "/" + name, page_);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  for (int round = 0; round < 3; ++round) {
    std::vector<DocumentRead> reads(4);
    std::vector<std::thread> jobs;
    for (size_t i = 0; i < 4; ++i)
      jobs.emplace_back([&, i] { reads[i] = ReadDocument(http.Url(names[i])); });
    for (std::thread& job : jobs) job.join();
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(reads[i].result, 0) << names[i];
      EXPECT_EQ(reads[i].bytes, data_) << names[i];
    }
  }
  // Once no one holds them, the next fetch's eviction takes them: only its own entry,
  // held while it is reopened, stays.
  WriteFileBytes(root_ + "/e.cmp", page_);
  ASSERT_EQ(ReadDocument(http.Url("e.cmp")).result, 0);
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(Urls, UnsafeCharactersArePercentEncoded) {
  WriteFileBytes(root_ + "/a b\"c.cmp", page_);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const DocumentRead read = ReadDocument(http.Url("a b\"c.cmp"));
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.bytes, data_);
  const std::string base = http.Url("");
  EXPECT_EQ(ReadDocument("a b\"c.cmp", &base).result, 0);
  EXPECT_EQ(http.Requests(), std::vector<std::string>{"GET /a%20b%22c.cmp"});
}

TEST_F(Urls, CacheIsReadOnlyFromWhatTheUserOwns) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("page.cmp");
  ASSERT_EQ(ReadDocument(url).result, 0);
  const std::vector<std::string> names = Entries();
  ASSERT_EQ(names.size(), 1u);
  const std::string entry = cache_ + "/" + names[0];
  const std::string link = dir_.Path("link-to-cache");
  fs::create_directory_symlink(cache_, link);
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  const struct {
    const char* what;
    bool needsRoot;
    std::function<void()> plant, undo;
  } cases[] = {
      {"folder of another user", true, [&] { ASSERT_EQ(chown(cache_.c_str(), nobody, 0), 0); },
       [&] { ASSERT_EQ(chown(cache_.c_str(), 0, 0), 0); }},
      {"folder that others may write", false, [&] { chmod(cache_.c_str(), 0777); },
       [&] { chmod(cache_.c_str(), 0700); }},
      {"link to the folder", false,
       [&] { setenv("VIVERE_NET_CACHE_DIR", link.c_str(), 1); },
       [&] { setenv("VIVERE_NET_CACHE_DIR", cache_.c_str(), 1); }},
      {"entry of another user", true, [&] { ASSERT_EQ(chown(entry.c_str(), nobody, 0), 0); },
       [&] { ASSERT_EQ(chown(entry.c_str(), 0, 0), 0); }},
      {"entry that others may write", false, [&] { chmod(entry.c_str(), 0666); },
       [&] { chmod(entry.c_str(), 0600); }},
      {"FIFO at the entry's name", false,
       [&] {
         fs::rename(entry, entry + ".kept");
         ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
       },
       [&] {
         fs::remove(entry);
         fs::rename(entry + ".kept", entry);
       }},
  };
  // The server stays up: the cache-only session is asked, and with nothing to trust
  // there the network session fetches again into the folder (refused where it is
  // not the user's own).
  for (const auto& row : cases) {
    if (row.needsRoot && !root) continue;
    EXPECT_TRUE(CacheAnswers(url)) << row.what;
    row.plant();
    EXPECT_FALSE(CacheAnswers(url)) << row.what;
    row.undo();
    EXPECT_TRUE(CacheAnswers(url)) << row.what;
  }
}

TEST_F(Urls, HttpsNeverRedirectsToPlainHttp) {
  UrlServer http, https;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_TRUE(Serve(&https, "https", Certificate("IP:127.0.0.1", true)));
  const std::string url = https.Url("goto?" + http.Url("page.cmp"));
  EXPECT_EQ(io_.Open(url.c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(LastReason().text, "redirect from https to another scheme refused");
  EXPECT_EQ(http.Requests(), std::vector<std::string>{});
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  // From https to https is followed.
  EXPECT_EQ(ReadDocument(https.Url("goto?" + https.Url("page.cmp"))).result, 0);
}

TEST_F(Urls, TransfersEndAtTheirDeadlineAndTheLargestDocument) {
  WriteFileBytes(root_ + "/big", UrlPattern(2 << 20));
  UrlServer http, ftp;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_TRUE(Serve(&ftp, "ftp"));
  setenv("VIVERE_NET_TRANSFER_TIMEOUT", "2", 1);
  // A byte every 0.25 s never trips the stall watch (1 s); the deadline ends it.
  EXPECT_EQ(io_.Open(http.Url("drip/page.cmp").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(LastReason().text, "timed out");
  EXPECT_EQ(Entries(), std::vector<std::string>{});

  setenv("VIVERE_NET_MAX_DOCUMENT", "1048576", 1);
  const std::string cut = "document larger than 1048576 bytes";
  for (const std::string& url : {http.Url("endless"), http.Url("big"), ftp.Url("big")}) {
    EXPECT_EQ(io_.Open(url.c_str(), 0, 0, nullptr, 0), ERR_OPEN) << url;
    EXPECT_EQ(LastReason().text, cut) << url;
    EXPECT_EQ(Entries(), std::vector<std::string>{}) << url;
  }
  // By default the largest document is the cache limit.
  unsetenv("VIVERE_NET_MAX_DOCUMENT");
  setenv("VIVERE_NET_CACHE_LIMIT", "1048576", 1);
  EXPECT_EQ(io_.Open(http.Url("endless").c_str(), 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(LastReason().text, cut);
  EXPECT_EQ(ReadDocument(http.Url("page.cmp")).result, 0);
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

// Entries are tied to their names: one moved to another entry's name (by whoever
// could rename in the folder), one whose trailer no longer lies where its size says,
// or one of the format before tags, is a miss. The server up, the right document is
// fetched again; the server gone, the open fails rather than serve another document.
TEST_F(Urls, EntriesMovedOrDamagedAreMisses) {
  std::vector<uint8_t> other = page_;
  other.back() ^= 0x55;
  WriteFileBytes(root_ + "/b.cmp", other);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string urlA = http.Url("page.cmp"), urlB = http.Url("b.cmp");
  const std::string entryA = Fetched(urlA), entryB = Fetched(urlB);
  const std::vector<uint8_t> dataB(other.begin() + 16, other.end());
  const auto Swap = [&] {
    fs::rename(entryA, entryA + ".moved");
    fs::rename(entryB, entryA);
    fs::rename(entryA + ".moved", entryB);
  };
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"entries swapped", Swap},
      {"a byte before the body",
       [&] {
         std::vector<uint8_t> bytes = ReadFileBytes(entryA);
         bytes.insert(bytes.begin(), 0);
         WriteFileBytes(entryA, bytes);
       }},
      {"the format before tags",
       [&] {
         std::vector<uint8_t> bytes = ReadFileBytes(entryA);
         bytes[bytes.size() - NET_ENTRY_TRAILER + 6] = '1';
         WriteFileBytes(entryA, bytes);
       }},
  };
  for (const auto& row : cases) {
    ASSERT_TRUE(CacheAnswers(urlA) && CacheAnswers(urlB)) << row.what;
    row.damage();
    EXPECT_FALSE(CacheAnswers(urlA)) << row.what;
    EXPECT_EQ(ReadDocument(urlA).bytes, data_) << row.what;
    EXPECT_EQ(ReadDocument(urlB).bytes, dataB) << row.what;
  }
  Swap();
  http.Stop();
  EXPECT_EQ(OpenResult(urlA), ERR_OPEN);
  EXPECT_EQ(OpenResult(urlB), ERR_OPEN);
}

// A cache folder that others may write (or may have written) is refused as it stands:
// the fetch fails with its reason, and the folder is not made owner-only and trusted.
TEST_F(Urls, CacheFolderOthersMayWriteIsRefusedAsItStands) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("page.cmp");
  ASSERT_EQ(ReadDocument(url).result, 0);
  for (const mode_t mode : {0777, 0770, 01777, 0702}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(cache_.c_str(), mode), 0);
    EXPECT_EQ(OpenResult(url), ERR_OPEN);
    EXPECT_EQ(LastReason().text, "the cache folder is not the user's own, or others may write it");
    struct stat info;
    ASSERT_EQ(stat(cache_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << "left as it was found";
  }
  EXPECT_EQ(Count(http.Requests(), "GET "), 1u) << "nothing fetched into such a folder";
  // A folder only others may read is the user's to close.
  ASSERT_EQ(chmod(cache_.c_str(), 0755), 0);
  setenv("VIVERE_NET_HEURISTIC_AGE", "0", 1);
  EXPECT_EQ(ReadDocument(url).result, 0);
  struct stat info;
  ASSERT_EQ(stat(cache_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A 304 that does not repeat the stored Cache-Control leaves it standing: what must be
// revalidated still is, and what may not be served without the server still is not.
TEST_F(Urls, NotModifiedWithoutCacheControlKeepsTheStoredOne) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const struct {
    const char* directives;
    bool servedOffline;
  } cases[] = {
      {"no-cache", false},
      {"max-age=0,must-revalidate", false},
      {"max-age=0", true},
  };
  const auto Path = [](const char* directives) {
    return std::string("cc200/") + directives + "/page.cmp";
  };
  for (const auto& row : cases) {
    const std::string url = http.Url(Path(row.directives));
    ASSERT_EQ(ReadDocument(url).result, 0) << row.directives;
    EXPECT_EQ(ReadDocument(url).bytes, data_) << row.directives;
    EXPECT_EQ(http.Requests().back(), "GET /" + Path(row.directives) + " 304") << row.directives;
    EXPECT_FALSE(CacheAnswers(url)) << row.directives << ": stale still";
  }
  http.Stop();
  setenv("VIVERE_NET_CONNECT_TIMEOUT", "1", 1);
  for (const auto& row : cases)
    EXPECT_EQ(OpenResult(http.Url(Path(row.directives))), row.servedOffline ? 0 : ERR_OPEN)
        << row.directives;
}

// A URL that cannot be had never opens a local file named like it: not one planted
// under the URL's text in the current folder, whatever the scheme's case, nor under
// the URL a relative name makes with a base. The create that the default open mode
// asks for after it is refused, and the planted file stays as it was.
TEST_F(Urls, FailedUrlNeverOpensAFileNamedLikeIt) {
  UrlServer http, https, ftp, gone;
  ASSERT_TRUE(Serve(&http, "http"));
  ASSERT_TRUE(Serve(&https, "https", Certificate("IP:127.0.0.1", true)));
  ASSERT_TRUE(Serve(&ftp, "ftp"));
  ASSERT_TRUE(Serve(&gone, "http"));
  const std::string dead = gone.Url("page.cmp");
  gone.Stop();
  const std::string here = fs::current_path().string();
  const std::string plants = dir_.Path("plants");
  fs::create_directories(plants);
  ASSERT_EQ(chdir(plants.c_str()), 0);
  const std::string base = http.Url("status/404/");
  const struct {
    const char* what;
    std::string name;
    const std::string* base;
  } cases[] = {
      {"server gone", dead, nullptr},
      {"refused redirect from https to http", https.Url("goto?" + http.Url("page.cmp")), nullptr},
      {"404, scheme in capitals", "HTTP" + http.Url("status/404").substr(4), nullptr},
      {"ftp file missing", ftp.Url("missing.cmp"), nullptr},
      {"relative name against a base that fails", "a.cmp", &base},
  };
  for (const auto& row : cases) {
    // The local name the URL's text stands for.
    const std::string planted = row.base != nullptr ? *row.base + row.name : row.name;
    fs::create_directories(fs::path(planted).parent_path());
    WriteFileBytes(planted, page_);
    EXPECT_EQ(OpenResult(row.name, row.base != nullptr ? row.base->c_str() : nullptr), ERR_OPEN)
        << row.what;
    EXPECT_EQ(ReadDocument(row.name, row.base).result, ERR_ACCESS) << row.what;
    EXPECT_EQ(ReadFileBytes(planted), page_) << row.what;
  }
  ASSERT_EQ(chdir(here.c_str()), 0);
}

// What each part of freshness and revalidation does, each by a case that tells it
// from a near miss: Expires against Date in both directions; the heuristic age in
// seconds (an entry stored two minutes ago is stale under a minute's age); revalidation
// by Last-Modified alone when the response had no ETag.
TEST_F(Urls, FreshnessFromExpiresTheHeuristicAgeAndLastModified) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  setenv("VIVERE_NET_HEURISTIC_AGE", "0", 1);
  ASSERT_EQ(ReadDocument(http.Url("expires/600/page.cmp")).result, 0);
  EXPECT_TRUE(CacheAnswers(http.Url("expires/600/page.cmp"))) << "expires in ten minutes";
  setenv("VIVERE_NET_HEURISTIC_AGE", "3600", 1);
  ASSERT_EQ(ReadDocument(http.Url("expires/-600/page.cmp")).result, 0);
  EXPECT_FALSE(CacheAnswers(http.Url("expires/-600/page.cmp"))) << "expired ten minutes ago";

  setenv("VIVERE_NET_HEURISTIC_AGE", "60", 1);
  const std::string entry = Fetched(http.Url("page.cmp"));
  const auto StoredAgo = [&](int64_t seconds) {
    std::vector<uint8_t> bytes = ReadFileBytes(entry);
    NetEntryTrailer trailer;
    uint8_t* at = bytes.data() + bytes.size() - NET_ENTRY_TRAILER;
    memcpy(&trailer, at, sizeof trailer);
    trailer.info.storedAt = time(nullptr) - seconds;
    memcpy(at, &trailer, sizeof trailer);
    WriteFileBytes(entry, bytes);
  };
  StoredAgo(30);
  EXPECT_TRUE(CacheAnswers(http.Url("page.cmp"))) << "30 s old, a minute's age";
  StoredAgo(120);
  EXPECT_FALSE(CacheAnswers(http.Url("page.cmp"))) << "two minutes old, a minute's age";

  setenv("VIVERE_NET_HEURISTIC_AGE", "0", 1);
  ASSERT_EQ(ReadDocument(http.Url("noetag/page.cmp")).result, 0);
  EXPECT_EQ(ReadDocument(http.Url("noetag/page.cmp")).bytes, data_);
  EXPECT_EQ(http.Requests().back(), "GET /noetag/page.cmp 304");
}

// A transfer cut mid-body came from a server that was reached: the stale entry is not
// served in its stead, as it is when the server cannot be reached at all.
TEST_F(Urls, CutRevalidationServesNoStaleEntry) {
  setenv("VIVERE_NET_HEURISTIC_AGE", "0", 1);
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("flaky/page.cmp");
  ASSERT_EQ(ReadDocument(url).result, 0);
  EXPECT_EQ(OpenResult(url), ERR_OPEN);
  EXPECT_EQ(LastReason().error, 12031u);
}

// The largest document is accepted at exactly its size, and one byte more is not.
TEST_F(Urls, DocumentOfExactlyTheLargestSizeIsAccepted) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  setenv("VIVERE_NET_MAX_DOCUMENT", std::to_string(page_.size() - 1).c_str(), 1);
  EXPECT_EQ(OpenResult(http.Url("page.cmp")), ERR_OPEN);
  setenv("VIVERE_NET_MAX_DOCUMENT", std::to_string(page_.size()).c_str(), 1);
  EXPECT_EQ(ReadDocument(http.Url("page.cmp")).bytes, data_);
}

// Eviction by use time across whole seconds (uses a second apart or more, as between
// processes), and with the temporaries of fetches still running counted against the
// limit: both decide which entry goes.
TEST_F(Urls, EvictionOrdersBySecondsAndCountsLiveTemporaries) {
  for (const char* name : {"a.cmp", "b.cmp", "c.cmp", "d.cmp", "e.cmp"})
    WriteFileBytes(root_ + "/" + name, page_);
  const int64_t entry = static_cast<int64_t>(page_.size()) + NET_ENTRY_TRAILER;
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  setenv("VIVERE_NET_CACHE_LIMIT", std::to_string(entry * 5 / 2).c_str(), 1);
  const std::string a = Fetched(http.Url("a.cmp")), b = Fetched(http.Url("b.cmp"));
  const auto UsedAgo = [](const std::string& path, time_t seconds) {
    const struct timespec when[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), when, 0), 0);
  };
  UsedAgo(b, 100);
  UsedAgo(a, 50);
  Fetched(http.Url("c.cmp"));  // b, used longest ago, goes
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(a));

  // Three entries fit the limit alone; with a live fetch's named temporary of half an
  // entry beside them they do not, and a, used longest ago, goes.
  setenv("VIVERE_NET_CACHE_LIMIT", std::to_string(entry * 3).c_str(), 1);
  UsedAgo(a, 50);
  WriteFileBytes(cache_ + "/.fetch.alive1", std::vector<uint8_t>(static_cast<size_t>(entry / 2)));
  Fetched(http.Url("d.cmp"));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(Entries().size(), 3u);
}

// The name the thread remembers belongs to the secret that made it: right after a
// change of cache folder, the same URL is named under the new folder's secret.
TEST_F(Urls, RememberedEntryNameFollowsTheCacheSecret) {
  UrlServer http;
  ASSERT_TRUE(Serve(&http, "http"));
  const std::string url = http.Url("page.cmp");
  const std::string first = fs::path(Fetched(url)).filename().string();
  const std::string other = dir_.Path("other-cache");
  setenv("VIVERE_NET_CACHE_DIR", other.c_str(), 1);
  ASSERT_EQ(ReadDocument(url).result, 0);
  std::vector<std::string> names = FilesBelow(other);
  names.erase(std::remove(names.begin(), names.end(), "secret"), names.end());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0], first);
}

}  // namespace
