// Benchmarks of a host's roads through the entry table on local files: reading a page
// of 1 MiB of coded data with several request sizes, writing one in 64 KiB writes,
// and opening and closing a small document. Each reports bytes per second where it
// moves data and the I/O calls it costs, counted by the table it goes through.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

#include "bench_host.h"

namespace {

constexpr uint32_t kPageBytes = 1u << 20;  // coded bytes of the page read or written
constexpr double kMiB = 1024.0 * 1024.0;

// I/O calls per MiB moved, averaged over the iterations run.
void ReportCalls(benchmark::State& state, const IOCounts& counts, uint64_t bytes) {
  const double mib = bytes / kMiB;
  if (mib <= 0) return;
  state.counters["reads/MiB"] = counts.reads / mib;
  state.counters["writes/MiB"] = counts.writes / mib;
  state.counters["seeks/MiB"] = counts.seeks / mib;
  state.counters["calls/MiB"] = counts.All() / mib;
}

// The page read to its end after a reset, in requests of state.range(0) bytes. The
// document and its page stay open across iterations; each iteration reads every data
// byte once, the reset's first block included.
void BM_PageRead(benchmark::State& state) {
  const DriverEntries* driver = Driver();
  const std::string path = ScratchPath("read-1mib.cmp");
  if (driver == nullptr || !WriteBytes(path, CmpImage(2544, 3300, kPageBytes))) {
    state.SkipWithError("no driver or no scratch file");
    return;
  }
  CmpDoc* doc = NewCountedDoc(path);
  CmpPage* page = nullptr;
  if (doc == nullptr || driver->Open(doc) != 0 || driver->PageOpen(doc, &page, 1, 0) != 0) {
    state.SkipWithError("the document or its page did not open");
    if (doc != nullptr) driver->Free(doc);
    return;
  }
  const uint32_t request = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buffer(request);
  uint64_t bytes = 0;
  ResetIOCounts();
  for (auto _ : state) {
    if (driver->PageReset(page) != 0) {
      state.SkipWithError("reset failed");
      break;
    }
    uint64_t got = 0;
    for (;;) {
      const int32_t n = driver->PageRead(page, buffer.data(), request);
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
    if (got != kPageBytes || driver->Error(doc) != ERR_END_OF_DATA) {
      state.SkipWithError("the page did not read to its end");
      break;
    }
    bytes += got;
    benchmark::DoNotOptimize(buffer.data());
  }
  const IOCounts counts = CurrentIOCounts();
  driver->Free(doc);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  ReportCalls(state, counts, bytes);
}
BENCHMARK(BM_PageRead)->ArgName("request")->Arg(1024)->Arg(8192)->Arg(65536);

// A new file with one page of 1 MiB written in 64 KiB writes: create, page open,
// header and data, close. The file of the previous iteration is removed untimed.
void BM_PageWrite(benchmark::State& state) {
  const DriverEntries* driver = Driver();
  const std::string path = ScratchPath("write-1mib.cmp");
  if (driver == nullptr) {
    state.SkipWithError("no driver");
    return;
  }
  const uint32_t chunk = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> data = CmpImage(1, 1, kPageBytes);
  uint64_t bytes = 0;
  ResetIOCounts();
  for (auto _ : state) {
    state.PauseTiming();
    remove(path.c_str());
    state.ResumeTiming();
    CmpDoc* doc = NewCountedDoc(path);
    CmpPage* page = nullptr;
    if (doc == nullptr || driver->Open(doc) != 0 || driver->PageOpen(doc, &page, 1, 1) != 0) {
      state.SkipWithError("the document or its page did not open for writing");
      if (doc != nullptr) driver->Free(doc);
      break;
    }
    TagSetValue(TagListFind(driver->Tags(page), TAG_IMAGE_WIDTH), 2544);
    TagSetValue(TagListFind(driver->Tags(page), TAG_IMAGE_LENGTH), 3300);
    bool whole = true;
    for (uint32_t at = 0; at < kPageBytes && whole; at += chunk)
      whole = driver->PageWrite(page, data.data() + CMP_HEADER_SIZE + at, chunk) == static_cast<int32_t>(chunk);
    driver->Free(doc);
    if (!whole) {
      state.SkipWithError("a write failed");
      break;
    }
    bytes += kPageBytes;
  }
  const IOCounts counts = CurrentIOCounts();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  ReportCalls(state, counts, bytes);
}
BENCHMARK(BM_PageWrite)->ArgName("write")->Arg(65536)->Unit(benchmark::kMicrosecond);

// Open and close of a document on a small file (94 bytes, one row of coded data):
// new object, open with its header check, close, release.
void BM_DocOpenClose(benchmark::State& state) {
  const DriverEntries* driver = Driver();
  const std::string path = ScratchPath("small.cmp");
  if (driver == nullptr || !WriteBytes(path, CmpImage(1728, 1, 78))) {
    state.SkipWithError("no driver or no scratch file");
    return;
  }
  ResetIOCounts();
  for (auto _ : state) {
    CmpDoc* doc = NewCountedDoc(path);
    if (doc == nullptr || driver->Open(doc) != 0) {
      state.SkipWithError("the document did not open");
      if (doc != nullptr) driver->Free(doc);
      break;
    }
    driver->Close(doc);
    driver->Free(doc);
  }
  const double runs = static_cast<double>(state.iterations());
  if (runs > 0) state.counters["calls/open"] = CurrentIOCounts().All() / runs;
}
BENCHMARK(BM_DocOpenClose);

}  // namespace
