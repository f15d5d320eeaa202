// A page read from the internet library's cache against the same page read from a
// local file, at 64 KiB host requests: the whole road of a host (open, page open,
// read to the end, close) and the reading alone (reset, read to the end). The cache
// entry is fetched once from a Python http.server on 127.0.0.1 that this program
// starts and stops; every measured read is answered by the cache-only session.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench_host.h"
#include "support/ready_line.h"

namespace {

constexpr uint32_t PAGE_BYTES = 1u << 20;
constexpr uint32_t REQUEST_BYTES = 64u << 10;

// The URL of the cached page; empty when it could not be fetched.
const std::string& CachedUrl() {
  static const std::string url = [] {
    const std::string root = ScratchPath("");
    setenv("VIVERE_NET_CACHE_DIR", ScratchPath("cache").c_str(), 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    if (!WriteBytes(ScratchPath("page.cmp"), CmpImage(2544, 3300, PAGE_BYTES)))
      return std::string();
    // "Serving HTTP on 127.0.0.1 port N (...)": wait for that line, not for a time.
    std::string line;
    const pid_t pid = StartUntilReadyLine({"/usr/bin/python3", "-u", "-m", "http.server", "0",
                                           "--bind", "127.0.0.1", "--directory", root},
                                          30000, &line);
    if (pid < 0) return std::string();
    int port = 0;
    const size_t at = line.find(" port ");
    if (at != std::string::npos) port = atoi(line.c_str() + at + 6);
    std::string result;
    if (port > 0) {
      result = "http://127.0.0.1:" + std::to_string(port) + "/page.cmp";
      // One document open fetches the page into the cache.
      CmpDoc* doc = NewCountedDoc(result);
      if (doc == nullptr || Driver()->Open(doc) != 0) result.clear();
      if (doc != nullptr) {
        Driver()->Close(doc);
        Driver()->Free(doc);
      }
    }
    StopChild(pid);
    return result;
  }();
  return url;
}

const std::string& LocalPath() {
  static const std::string path = [] {
    const std::string file = ScratchPath("local.cmp");
    return WriteBytes(file, CmpImage(2544, 3300, PAGE_BYTES)) ? file : std::string();
  }();
  return path;
}

const std::string& NameOf(int64_t source) { return source == 0 ? LocalPath() : CachedUrl(); }

// Reads the open page to its end; the bytes it gave.
uint64_t ReadToEnd(CmpPage* page, std::vector<uint8_t>* buffer) {
  uint64_t got = 0;
  for (;;) {
    const int32_t n = Driver()->PageRead(page, buffer->data(), REQUEST_BYTES);
    if (n <= 0) return got;
    got += static_cast<uint32_t>(n);
  }
}

// Open, page open, read to the end, close, release: what a host pays per document.
// Argument 0 reads the local file, 1 the cached URL.
void BM_DocumentRoad(benchmark::State& state) {
  const std::string& name = NameOf(state.range(0));
  if (Driver() == nullptr || name.empty()) {
    state.SkipWithError("no driver, or the page could not be placed");
    return;
  }
  std::vector<uint8_t> buffer(REQUEST_BYTES);
  for (auto _ : state) {
    CmpDoc* doc = NewCountedDoc(name);
    CmpPage* page = nullptr;
    if (doc == nullptr || Driver()->Open(doc) != 0 || Driver()->PageOpen(doc, &page, 1, 0) != 0) {
      state.SkipWithError("the document did not open");
      if (doc != nullptr) Driver()->Free(doc);
      break;
    }
    const uint64_t got = ReadToEnd(page, &buffer);
    Driver()->PageClose(page);
    Driver()->Close(doc);
    Driver()->Free(doc);
    if (got != PAGE_BYTES) {
      state.SkipWithError("the page did not read to its end");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAGE_BYTES);
}
BENCHMARK(BM_DocumentRoad)->ArgName("cached")->Arg(0)->Arg(1);

// The reading alone: reset and read the open page to its end.
void BM_PageReread(benchmark::State& state) {
  const std::string& name = NameOf(state.range(0));
  CmpDoc* doc = name.empty() || Driver() == nullptr ? nullptr : NewCountedDoc(name);
  CmpPage* page = nullptr;
  if (doc == nullptr || Driver()->Open(doc) != 0 || Driver()->PageOpen(doc, &page, 1, 0) != 0) {
    state.SkipWithError("the document did not open");
    if (doc != nullptr) Driver()->Free(doc);
    return;
  }
  std::vector<uint8_t> buffer(REQUEST_BYTES);
  for (auto _ : state) {
    if (Driver()->PageReset(page) != 0 || ReadToEnd(page, &buffer) != PAGE_BYTES) {
      state.SkipWithError("the page did not read to its end");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAGE_BYTES);
  Driver()->PageClose(page);
  Driver()->Close(doc);
  Driver()->Free(doc);
}
BENCHMARK(BM_PageReread)->ArgName("cached")->Arg(0)->Arg(1);

}  // namespace

namespace {

// Open and close alone: what finding the document costs before any page byte moves.
void BM_DocumentOpen(benchmark::State& state) {
  const std::string& name = NameOf(state.range(0));
  if (Driver() == nullptr || name.empty()) {
    state.SkipWithError("no driver, or the page could not be placed");
    return;
  }
  for (auto _ : state) {
    CmpDoc* doc = NewCountedDoc(name);
    if (doc == nullptr || Driver()->Open(doc) != 0) {
      state.SkipWithError("the document did not open");
      if (doc != nullptr) Driver()->Free(doc);
      break;
    }
    Driver()->Close(doc);
    Driver()->Free(doc);
  }
}
BENCHMARK(BM_DocumentOpen)->ArgName("cached")->Arg(0)->Arg(1);

}  // namespace
