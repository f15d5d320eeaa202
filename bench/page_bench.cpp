// Benchmarks of a host's roads through the entry table on local files: reading a page
// of 1 MiB of coded data with several request sizes, writing one in 64 KiB writes,
// and opening and closing a small document. Each reports bytes per second where it
// moves data and the I/O calls it costs, counted by the table it goes through. The
// page read is also measured against plain read() loops in the same run, as ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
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

// ---- The driver against plain read() loops ---------------------------------------

constexpr uint32_t kRatioPageBytes = 4u << 20;  // several 1 MiB requests per page
constexpr uint32_t kBlock = 8192;               // what the driver reads per call

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A page on the driver's own I/O table, as a host that installs none reads it.
CmpDoc* OpenDefaultDoc(const DriverEntries* driver, const std::string& path, CmpPage** page) {
  CmpDoc* doc = nullptr;
  if (driver->New(&doc) != 0 || doc == nullptr) return nullptr;
  if (TagSetData(TagListFind(driver->Tags(doc), TAG_FILE_NAME), 0, TYPE_ASCII, 0, path.c_str()) != 0 ||
      driver->Open(doc) != 0 || driver->PageOpen(doc, page, 1, 0) != 0) {
    driver->Free(doc);
    return nullptr;
  }
  return doc;
}

// The page's data bytes through the driver in requests of `request` bytes, from a reset.
uint64_t DriverPass(const DriverEntries* driver, CmpPage* page, uint8_t* out, uint32_t request) {
  if (driver->PageReset(page) != 0) return 0;
  uint64_t got = 0;
  for (;;) {
    const int32_t n = driver->PageRead(page, out, request);
    if (n <= 0) return got;
    got += static_cast<uint32_t>(n);
  }
}

// What a host would write without the driver: 8 KiB blocks read with read() into a
// block buffer, each copied into the caller's buffer in requests of `request` bytes,
// the 16 header bytes skipped.
uint64_t CopyPass(int fd, uint8_t* block, uint8_t* out, uint32_t request) {
  if (lseek(fd, 0, SEEK_SET) != 0) return 0;
  uint32_t offset = 0;
  uint32_t held = 0;
  bool header = true;
  uint64_t got = 0;
  for (;;) {
    uint32_t done = 0;
    while (done < request) {
      if (held == 0) {
        const ssize_t n = read(fd, block, kBlock);
        if (n <= 0) break;
        offset = header ? uint32_t{CMP_HEADER_SIZE} : 0u;
        held = static_cast<uint32_t>(n) - offset;
        header = false;
      }
      const uint32_t take = request - done < held ? request - done : held;
      memcpy(out + done, block + offset, take);
      done += take;
      offset += take;
      held -= take;
    }
    got += done;
    if (done < request) return got;
  }
}

// The same read() calls and nothing else: the floor of any loop over 8 KiB blocks.
uint64_t RawPass(int fd, uint8_t* block) {
  if (lseek(fd, 0, SEEK_SET) != 0) return 0;
  uint64_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, block, kBlock);
    if (n <= 0) return got > CMP_HEADER_SIZE ? got - CMP_HEADER_SIZE : 0;
    got += static_cast<uint64_t>(n);
  }
}

// One iteration reads the 4 MiB page three ways, in turn, so that all three meet the
// same machine: through the driver, with the copying loop and with the raw loop. The
// time reported is the driver's; "driver/copy" and "driver/raw" are the driver's
// speed as a share of each loop's (1.0: as fast).
void BM_PageReadRatio(benchmark::State& state) {
  const DriverEntries* driver = Driver();
  const std::string path = ScratchPath("read-4mib.cmp");
  if (driver == nullptr || !WriteBytes(path, CmpImage(2544, 3300, kRatioPageBytes))) {
    state.SkipWithError("no driver or no scratch file");
    return;
  }
  CmpPage* page = nullptr;
  CmpDoc* doc = OpenDefaultDoc(driver, path, &page);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (doc == nullptr || fd < 0) {
    state.SkipWithError("the document, its page or the plain file did not open");
    if (doc != nullptr) driver->Free(doc);
    if (fd >= 0) close(fd);
    return;
  }
  const uint32_t request = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> out(request);
  std::vector<uint8_t> block(kBlock);
  double driverTime = 0;
  double copyTime = 0;
  double rawTime = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const uint64_t viaDriver = DriverPass(driver, page, out.data(), request);
    const double driverPass = Seconds(start);
    benchmark::DoNotOptimize(out.data());
    start = Clock::now();
    const uint64_t viaCopy = CopyPass(fd, block.data(), out.data(), request);
    copyTime += Seconds(start);
    benchmark::DoNotOptimize(out.data());
    start = Clock::now();
    const uint64_t viaRaw = RawPass(fd, block.data());
    rawTime += Seconds(start);
    benchmark::DoNotOptimize(block.data());
    if (viaDriver != kRatioPageBytes || viaCopy != kRatioPageBytes || viaRaw != kRatioPageBytes) {
      state.SkipWithError("a pass did not read the page to its end");
      break;
    }
    state.SetIterationTime(driverPass);
    driverTime += driverPass;
    bytes += viaDriver;
  }
  close(fd);
  driver->Free(doc);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (driverTime > 0) {
    state.counters["driver/copy"] = copyTime / driverTime;
    state.counters["driver/raw"] = rawTime / driverTime;
  }
}
BENCHMARK(BM_PageReadRatio)->ArgName("request")->Arg(4096)->Arg(65536)->Arg(1 << 20)->UseManualTime();

}  // namespace
