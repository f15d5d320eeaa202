// The driver's calls into the internet library, checked against a scripted library
// that stands where the driver loads it from (this program's own folder natively; the
// system folder of a Wine prefix of its own on Win32). Each case compares the whole
// call sequence with one expected table.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/faults.h"
#include "support/word_size.h"
#include "url/url_support.h"

#if defined(_WIN32)
#include "support/iat_patch.h"
#endif

namespace {

typedef void (*ScriptResetFn)(const uint8_t* bytes, uint32_t size, int cached);
typedef void (*ScriptFailFn)(int nth);
typedef const char* (*ScriptLogFn)(void);

typedef std::vector<std::string> Lines;

class ScriptedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A reference of the test's own keeps the script alive between records.
    library_ = LoadLibraryExA("WININET", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(library_, nullptr);
    reset_ = Proc<ScriptResetFn>("ScriptReset");
    failOpenUrl_ = Proc<ScriptFailFn>("ScriptFailOpenUrl");
    failRead_ = Proc<ScriptFailFn>("ScriptFailRead");
    failCombine_ = Proc<ScriptFailFn>("ScriptFailCombine");
    stubSetPointer_ = Proc<ScriptFailFn>("ScriptStubSetPointer");
    log_ = Proc<ScriptLogFn>("ScriptLog");
    ASSERT_TRUE(reset_ && failOpenUrl_ && failRead_ && failCombine_ && stubSetPointer_ && log_)
        << "not the scripted library";
    io_ = DefaultIO();
  }
  void TearDown() override {
    if (library_ != nullptr) FreeLibrary(library_);
  }
  template <typename Fn>
  Fn Proc(const char* name) {
    return ProcAs<Fn>(GetProcAddress(library_, name));
  }
  void Script(const std::vector<uint8_t>& bytes, bool cached) {
    reset_(bytes.data(), static_cast<uint32_t>(bytes.size()), cached);
    seen_ = 0;
  }
  // The calls since the last look.
  Lines Calls() {
    Lines lines;
    std::istringstream in(log_());
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n)
      if (n >= seen_) lines.push_back(line);
    seen_ = n;
    return lines;
  }
  static std::string OpenUrl(const char* session, const std::string& url, const char* result) {
    return std::string("OpenUrl ") + session + " url=" + url +
           " headers=(null) length=0 flags=0 context=0 -> " + result;
  }
  static std::string Session(unsigned flags, const char* name) {
    char line[160];
    snprintf(line, sizeof line,
             "Open agent=TevFile access=0 proxy=(null) bypass=(null) flags=0x%08x -> %s", flags, name);
    return line;
  }
  HMODULE library_ = nullptr;
  ScriptResetFn reset_ = nullptr;
  ScriptFailFn failOpenUrl_ = nullptr, failRead_ = nullptr, failCombine_ = nullptr;
  ScriptFailFn stubSetPointer_ = nullptr;
  ScriptLogFn log_ = nullptr;
  size_t seen_ = 0;
  IOFns io_{};
};

TEST_F(ScriptedLibrary, CacheMissFetchesOnceThenReopensThroughTheCacheSession) {
  Script(UrlPattern(70000), false);
  const std::string url = "http://script.test/page.cmp";
  const FileHandle handle = io_.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Calls(), (Lines{
                         "Combine base= name=" + url + " length=1023 flags=0",
                         Session(0x01000000, "S1"),
                         OpenUrl("S1", url, "(null)"),
                         Session(0, "S2"),
                         OpenUrl("S2", url, "R1"),
                         "Read R1 ask=32000 got=32000",
                         "Read R1 ask=32000 got=32000",
                         "Read R1 ask=32000 got=6000",
                         "Read R1 ask=32000 got=0",
                         "Close R1",
                         "Close S2",
                         OpenUrl("S1", url, "R2"),
                     }));
  const struct {
    int32_t offset;
    uint32_t origin;
    int32_t position;
    const char* call;
  } moves[] = {
      {100, 0, 100, "SetPointer R2 distance=100 high=(null) method=0 context=0 -> 100"},
      {5, 1, 105, "SetPointer R2 distance=5 high=(null) method=1 context=0 -> 105"},
      {-10, 2, 69990, "SetPointer R2 distance=-10 high=(null) method=2 context=0 -> 69990"},
      {7, 7, 7, "SetPointer R2 distance=7 high=(null) method=0 context=0 -> 7"},
  };
  for (const auto& move : moves) {
    EXPECT_EQ(io_.Seek(handle, move.offset, move.origin), move.position);
    EXPECT_EQ(Calls(), Lines{move.call});
  }
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Calls(), (Lines{"Close R2", "Close S1"}));
}

TEST_F(ScriptedLibrary, LoadingLeavesTheCallersErrorModeAsItWas) {
  Script(UrlPattern(10), true);
  const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
  const FileHandle handle = io_.Open("http://script.test/page.cmp", 0, 0, nullptr, 0);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(SetErrorMode(before), static_cast<UINT>(SEM_FAILCRITICALERRORS));
}

TEST_F(ScriptedLibrary, CacheHitOpensOnceAndReadsAsAsked) {
  Script(UrlPattern(500), true);
  const std::string url = "http://script.test/page.cmp";
  const FileHandle handle = io_.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  uint8_t buffer[100];
  EXPECT_EQ(io_.Read(handle, buffer, 100), 100);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Calls(), (Lines{"Combine base= name=" + url + " length=1023 flags=0",
                            Session(0x01000000, "S1"), OpenUrl("S1", url, "R1"),
                            "Read R1 ask=100 got=100", "Close R1", "Close S1"}));
}

TEST_F(ScriptedLibrary, FtpSeeksReadForwardAndReopenToGoBack) {
  const std::string url = "ftp://script.test/f20000";
  Script(UrlPattern(20000), true);
  const FileHandle handle = io_.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  Calls();
  const struct {
    int32_t offset;
    uint32_t origin;
    int32_t position;
    Lines calls;
  } moves[] = {
      {0, 2, 20000, {"Read R1 ask=8192 got=8192", "Read R1 ask=8192 got=8192", "Read R1 ask=8192 got=3616"}},
      {0, 0, 0, {"Close R1", OpenUrl("S1", url, "R2")}},
      {100, 1, 100, {"Read R2 ask=100 got=100"}},
      {-50, 1, 50, {"Close R2", OpenUrl("S1", url, "R3"), "Read R3 ask=50 got=50"}},
      {-10, 2, 19990, {"Read R3 ask=8192 got=8192", "Read R3 ask=8192 got=8192", "Read R3 ask=3556 got=3556"}},
      {5, 2, 20000, {"Read R3 ask=15 got=10", "Read R3 ask=5 got=0"}},
      {0, 1, 20000, {}},
      {-1, 0, -1, {}},
  };
  for (const auto& move : moves) {
    EXPECT_EQ(io_.Seek(handle, move.offset, move.origin), move.position)
        << move.offset << " from " << move.origin;
    EXPECT_EQ(Calls(), move.calls) << move.offset << " from " << move.origin;
  }
  EXPECT_EQ(io_.Close(handle), 0);

  Script(UrlPattern(16384), true);
  const FileHandle exact = io_.Open("ftp://script.test/f16384", 0, 0, nullptr, 0);
  ASSERT_GT(exact, 0);
  Calls();
  EXPECT_EQ(io_.Seek(exact, 0, 2), 16384);
  EXPECT_EQ(Calls(), (Lines{"Read R1 ask=8192 got=8192", "Read R1 ask=8192 got=8192",
                            "Read R1 ask=8192 got=0"}));
  EXPECT_EQ(io_.Close(exact), 0);
}

TEST_F(ScriptedLibrary, FtpReadsCountTheirBytesAndAFailedReadCountsNone) {
  Script(UrlPattern(1000), true);
  const FileHandle handle = io_.Open("ftp://script.test/f", 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  uint8_t buffer[100];
  EXPECT_EQ(io_.Read(handle, buffer, 100), 100);
  EXPECT_EQ(io_.Seek(handle, 0, 1), 100);
  failRead_(1);
  EXPECT_EQ(io_.Read(handle, buffer, 100), -1);
  EXPECT_EQ(io_.Seek(handle, 0, 1), 100);
  EXPECT_EQ(io_.Close(handle), 0);
}

TEST_F(ScriptedLibrary, ReopenThatFailsLeavesAUrlRecordThatCloses) {
  const std::string url = "ftp://script.test/f";
  Script(UrlPattern(1000), true);
  const FileHandle handle = io_.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  uint8_t buffer[100];
  ASSERT_EQ(io_.Read(handle, buffer, 100), 100);
  Calls();
  failOpenUrl_(1);
  EXPECT_EQ(io_.Seek(handle, 0, 0), -1);
  EXPECT_EQ(Calls(), (Lines{"Close R1", OpenUrl("S1", url, "(null)")}));
  EXPECT_EQ(io_.Read(handle, buffer, 100), -1);
  EXPECT_EQ(io_.Seek(handle, 10, 0), -1);
  EXPECT_EQ(io_.Write(handle, buffer, 1), ERR_ACCESS);
  EXPECT_EQ(io_.Close(handle), 0);
  EXPECT_EQ(Calls(), Lines{"Close S1"});
}

// Without a base, a combining that fails leaves the name as given. With one, the
// name alone would be another document: the open fails, and nothing is opened.
TEST_F(ScriptedLibrary, CombiningThatFailsLeavesTheNameAsGivenOnlyWithoutABase) {
  Script(UrlPattern(100), true);
  failCombine_(1);
  const std::string url = "http://given.test/x.cmp";
  const FileHandle handle = io_.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Calls(), (Lines{"Combine base= name=" + url + " length=1023 flags=0",
                            Session(0x01000000, "S1"), OpenUrl("S1", url, "R1")}));
  EXPECT_EQ(io_.Close(handle), 0);
  Calls();
  EXPECT_EQ(io_.Open(url.c_str(), 0, 0, "http://base.test/", 0), ERR_OPEN);
  EXPECT_EQ(Calls(), Lines{"Combine base=http://base.test/ name=" + url + " length=1023 flags=0"});
}

// The document's base URL from its BaseUrl tag: on the 32-bit build the value as the
// address of a text, and only that (an ASCII tag beside it is not read); elsewhere the
// text of an ASCII tag.
TEST_F(ScriptedLibrary, BaseUrlTagReachesTheCombining) {
  const std::vector<uint8_t> page = ReadFileBytes(DataPath("page_noise.cmp"));
  const std::vector<uint8_t> data(page.begin() + 16, page.end());
  const std::string base = "http://base.test/dir/";
  Script(page, true);
  const DocumentRead read = ReadDocument("a.cmp", &base);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.bytes, data);
  const Lines calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "Combine base=http://base.test/dir/ name=a.cmp length=1023 flags=0");
  if (ADDRESS_FITS_TAG) {
    DocHandle doc;
    ASSERT_EQ(Driver().New(doc.Out()), 0);
    const TagList tags = Driver().Tags(doc);
    SetTagText(tags, TAG_FILE_NAME, "viv-no-such-local.cmp");
    SetTagValue(tags, TAG_OPEN_MODE, 0);
    ASSERT_EQ(TagListAdd(tags, TagCreate(TAG_BASE_URL, TYPE_ASCII, 0)), 0);
    SetTagText(tags, TAG_BASE_URL, base);
    EXPECT_EQ(Driver().Open(doc), ERR_OPEN) << "a local name: the ASCII tag is no base here";
    doc.Free();
    EXPECT_EQ(Calls(), Lines{});
  }
}

// A base URL that is there but cannot be used fails the open, and the name is never
// taken for a local file's, though one of that name lies in the current folder. The
// limits: a base of up to 1023 characters is combined, and a combined URL must fit
// the 1023 characters the combining is told of, its zero included.
TEST_F(ScriptedLibrary, UnusableBaseUrlFailsTheOpenAndNeverOpensALocalFile) {
  const std::vector<uint8_t> page = ReadFileBytes(DataPath("page_noise.cmp"));
  const std::string name = "viv-local-logo.cmp";  // 18 characters
  WriteFileBytes(name, page);
  const std::string prefix = "http://base.test/";
  // A base of n characters: the prefix, then letters, then '/'.
  const auto Base = [&](size_t n) { return prefix + std::string(n - prefix.size() - 1, 'b') + "/"; };
  const struct {
    size_t baseLength;
    bool combined;  // the combining was asked
    bool opens;
  } cases[] = {
      {1022 - 18, true, true},    // the URL takes 1022 characters and its zero
      {1023 - 18, true, false},   // 1023 characters and the zero do not fit
      {1023, true, false},        // the longest base the layer hands on
      {1024, false, false},       // too long to hand on: no combining at all
      {1125, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.baseLength);
    const std::string base = Base(row.baseLength);
    ASSERT_EQ(base.size(), row.baseLength);
    Script(page, true);
    const FileHandle handle = io_.Open(name.c_str(), 0, 0, base.c_str(), 0);
    const Lines calls = Calls();
    if (row.opens) {
      ASSERT_GT(handle, 0);
      EXPECT_EQ(calls.back(), OpenUrl("S1", base + name, "R1"));
      EXPECT_EQ(io_.Close(handle), 0);
    } else {
      EXPECT_EQ(handle, ERR_OPEN);
      EXPECT_EQ(calls.size(), row.combined ? 1u : 0u) << "nothing is opened";
    }
    // The same through a document's BaseUrl tag, with the default open mode: the
    // create that follows a failed open is refused, as a name read against a base
    // is never made. A text the tag cannot hand on whole fails the open before it.
    Script(page, true);
    const DocumentRead read = ReadDocument(name, &base);
    const bool refusedByTag = !ADDRESS_FITS_TAG && row.baseLength > 1023;
    EXPECT_EQ(read.result, row.opens ? 0 : refusedByTag ? ERR_OPEN : ERR_ACCESS);
    if (!row.opens) {
      EXPECT_EQ(Calls().size(), row.combined ? 1u : 0u);
    }
  }
  EXPECT_EQ(ReadFileBytes(name), page) << "the local file of that name was left alone";
  std::remove(name.c_str());
}

// URL documents are read-only. A URL that cannot be had, opened with the default
// mode, falls back to a create, which is refused: no local file is made of the URL's
// text, nor of a relative name read against a base URL.
TEST_F(ScriptedLibrary, CreateOfAUrlOrAgainstABaseIsRefusedAndMakesNoFile) {
  const std::string url = "http://script.test/missing.cmp";
  const std::string base = "http://script.test/";
  const std::string name = "viv-missing-page.cmp";
  std::remove(name.c_str());
  struct Case {
    const char* what;
    std::string name;
    const std::string* base;
  };
  for (const Case& row : {Case{"a URL", url, nullptr}, Case{"a name against a base", name, &base}}) {
    SCOPED_TRACE(row.what);
    Script(UrlPattern(100), false);
    failOpenUrl_(2);  // the cache misses, then the network open fails: a 404
    EXPECT_EQ(ReadDocument(row.name, row.base).result, ERR_ACCESS);
    EXPECT_EQ(io_.Create(url.c_str(), 0, 0, 0, 0), ERR_ACCESS);
  }
  EXPECT_EQ(ReadFileBytes(name), std::vector<uint8_t>{}) << "no stray local file";
#if !defined(_WIN32)
  // The folders the URL's text would name, there for a create to land in.
  std::filesystem::create_directories("http:/script.test");
  EXPECT_EQ(io_.Create(url.c_str(), 0, 0, 0, 0), ERR_ACCESS);
  EXPECT_FALSE(std::filesystem::exists("http:/script.test/missing.cmp"));
  std::filesystem::remove_all("http:");
#endif
}

// A library that cannot position http streams at all (its positioning a stub that
// fails with 12016, as Wine's is): the stream's seek gives ERR_SEEK, and so does the
// document's open, rather than a header found wanting. A move the library refuses on
// a stream it can position stays -1.
TEST_F(ScriptedLibrary, StreamTheLibraryCannotPositionFailsTheOpenWithErrSeek) {
  const std::vector<uint8_t> page = ReadFileBytes(DataPath("page_noise.cmp"));
  const std::string url = "http://script.test/page.cmp";
  Script(page, true);
  stubSetPointer_(1);
  FileHandle handle = io_.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Seek(handle, 0, 2), ERR_SEEK);
  EXPECT_EQ(io_.Close(handle), 0);
  Script(page, true);
  stubSetPointer_(1);
  EXPECT_EQ(ReadDocument(url).result, ERR_SEEK);
  Script(page, true);
  handle = io_.Open(url.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(io_.Seek(handle, -1, 0), -1);
  EXPECT_EQ(io_.Close(handle), 0);
}

// A host table that hands Create on to the driver's own, as the host guide's counting
// example does. After a URL that cannot be had, or a relative name read against a
// base URL that fails (or, on the 32-bit build, one too long to combine), the driver
// asks for no create at all: no local file of that name is emptied, and none is made.
IOFns DriverTable;
uint32_t ForwardedCreates = 0;
FileHandle VIV_API ForwardCreate(const char* name, uint32_t modArg, uint32_t third, uint32_t fourth,
                                 uint32_t mode) {
  ++ForwardedCreates;
  return DriverTable.Create(name, modArg, third, fourth, mode);
}

TEST_F(ScriptedLibrary, ForwardedCreateMakesNoFileAfterAFailedUrl) {
  const std::vector<uint8_t> page = ReadFileBytes(DataPath("page_noise.cmp"));
  const std::string kept = "viv-forward-kept.cmp", stray = "viv-forward-stray.cmp";
  WriteFileBytes(kept, page);
  std::remove(stray.c_str());
  const std::string base = "http://script.test/dir/";
  const std::string longBase = "http://script.test/" + std::string(1100, 'b') + "/";
  struct Case {
    const char* what;
    std::string name;
    const std::string* base;
    int failOpens;  // InternetOpenUrlA calls that fail: the cache's, then the network's
  };
  std::vector<Case> cases = {
      {"a URL that cannot be had", "http://script.test/" + kept, nullptr, 2},
      {"an existing name against a failing base", kept, &base, 2},
      {"a missing name against a failing base", stray, &base, 2},
  };
  if (ADDRESS_FITS_TAG) cases.push_back({"a base too long to combine", kept, &longBase, 0});
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    DocHandle doc;
    ASSERT_EQ(Driver().New(doc.Out()), 0);
    const TagList tags = Driver().Tags(doc);
    SetTagText(tags, TAG_FILE_NAME, row.name);
    if (row.base != nullptr && ADDRESS_FITS_TAG) {
      SetTagValue(tags, TAG_BASE_URL, AddressTag(row.base->c_str()));
    } else if (row.base != nullptr) {
      ASSERT_EQ(TagListAdd(tags, TagCreate(TAG_BASE_URL, TYPE_ASCII, 0)), 0);
      SetTagText(tags, TAG_BASE_URL, *row.base);
    }
    ASSERT_EQ(Driver().GetIO(doc, &DriverTable), 0);
    IOFns forwarding = DriverTable;
    forwarding.Create = ForwardCreate;
    ASSERT_EQ(Driver().SetIO(doc, &forwarding), 0);
    Script(page, false);
    failOpenUrl_(row.failOpens);
    ForwardedCreates = 0;
    EXPECT_EQ(Driver().Open(doc), ERR_ACCESS);
    EXPECT_EQ(ForwardedCreates, 0u);
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(ReadFileBytes(kept), page) << "the local file of that name was left alone";
    EXPECT_FALSE(std::filesystem::exists(stray)) << "no stray local file";
  }
  std::remove(kept.c_str());
  std::remove(stray.c_str());
}

// A system whose loader refuses the search flag (Wine and current systems accept
// it, so the refusal is faked at the loader): the library is loaded by its full path
// in the system folder, and the URL opens.
TEST_F(ScriptedLibrary, RefusedSearchFlagLoadsTheLibraryByItsSystemPath) {
  Script(UrlPattern(100), true);
  FaultReset();
  FaultFailFileOp(FAULT_LOAD, 1, ERROR_INVALID_PARAMETER);
  const FileHandle handle = io_.Open("http://script.test/page.cmp", 0, 0, nullptr, 0);
  const uint32_t loads = FaultFileOpCalls(FAULT_LOAD);
  FaultReset();
  ASSERT_GT(handle, 0) << "the library was not loaded after the refusal";
  EXPECT_EQ(loads, 2u) << "the refused load, then the one by full path";
  EXPECT_EQ(io_.Close(handle), 0);
  // A later open loads it as before.
  const FileHandle again = io_.Open("http://script.test/page.cmp", 0, 0, nullptr, 0);
  EXPECT_GT(again, 0);
  EXPECT_EQ(io_.Close(again), 0);
}

#if defined(_WIN32)
// The driver's lookups of the library's functions, counted at its import of
// GetProcAddress (the Win32 build only: natively the platform layer answers them).
typedef FARPROC(WINAPI* GetProcAddressFn)(HMODULE module, LPCSTR name);
GetProcAddressFn RealGetProcAddress = nullptr;
std::vector<std::string> LookedUp;

FARPROC WINAPI CountingGetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<uintptr_t>(name) > 0xFFFF) LookedUp.push_back(name);
  return RealGetProcAddress(module, name);
}

TEST_F(ScriptedLibrary, ReadAndPositionFunctionsAreLookedUpOncePerRecord) {
  Script(UrlPattern(1000), true);
  void* original = nullptr;
  ASSERT_TRUE(PatchImport(Driver().module, "kernel32.dll", "GetProcAddress",
                          reinterpret_cast<void*>(CountingGetProcAddress), &original));
  RealGetProcAddress = reinterpret_cast<GetProcAddressFn>(original);
  LookedUp.clear();
  const FileHandle handle = io_.Open("http://script.test/page.cmp", 0, 0, nullptr, 0);
  uint8_t buffer[10];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(io_.Read(handle, buffer, 10), 10);
    EXPECT_EQ(io_.Seek(handle, 0, 1), 10 * (i + 1));
  }
  EXPECT_EQ(io_.Close(handle), 0);
  PatchImport(Driver().module, "kernel32.dll", "GetProcAddress", original, nullptr);
  EXPECT_EQ(LookedUp, (Lines{"InternetCombineUrlA", "InternetOpenA", "InternetOpenUrlA",
                             "InternetReadFile", "InternetSetFilePointer", "InternetCloseHandle"}));
}
#endif

}  // namespace
