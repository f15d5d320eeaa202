// Documents on eight threads at once, each thread with its own documents: local files
// read and written, "mem://" names read and written, every byte checked. The driver's
// handle registry, scheme rows and version gate and the host's stand-ins are shared
// by all of them; ThreadSanitizer runs this program in the native-tsan build.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "client/mem_module.h"
#include "support/driver_host.h"

namespace {

constexpr uint32_t THREADS = 8;
constexpr uint32_t ROUNDS = 40;
constexpr uint32_t READ_STEP = 3000;  // host requests that cross the driver's 8 KiB blocks

// Bytes that differ for every thread and round, so that one document's bytes in
// another's page would show.
std::vector<uint8_t> Bytes(uint32_t seed, size_t count) {
  return NoiseBytes(count, 0x9E3779B9u * (seed + 1));
}

// What one thread saw go wrong; reported by the main thread after the join.
struct Worker {
  uint32_t index = 0;
  std::vector<std::string> faults;
  void Fault(const std::string& what) { faults.push_back(what); }
};

uint32_t PageTag(CmpPage* page, uint32_t number) {
  uint32_t value = 0xFFFFFFFFu;
  TagGetValue(TagListFind(Driver().Tags(page), number), &value);
  return value;
}

// A document on name with its page open (for writing when flags say so) handed to
// work, then closed and freed; every step that fails is a fault.
template <typename Work>
void WithPage(Worker* w, const std::string& name, uint32_t flags, Work work) {
  const DriverHost& host = Driver();
  CmpDoc* doc = nullptr;
  if (host.New(&doc) != 0 || doc == nullptr) return w->Fault("New failed on " + name);
  CmpPage* page = nullptr;
  if (TagSetData(TagListFind(host.Tags(doc), TAG_FILE_NAME), 0, TYPE_ASCII, 0, name.c_str()) != 0)
    w->Fault("FileName not set for " + name);
  else if (host.Open(doc) != 0)
    w->Fault("Open failed on " + name + ": " + std::to_string(host.Error(doc)));
  else if (host.PageOpen(doc, &page, 1, flags) != 0)
    w->Fault("PageOpen failed on " + name + ": " + std::to_string(host.Error(doc)));
  else
    work(doc, page);
  if (host.Close(doc) != 0) w->Fault("Close failed on " + name);
  if (host.Free(doc) != 0) w->Fault("Free failed on " + name);
}

// Reads the page of name, expecting width, length and data.
void ReadDocument(Worker* w, const std::string& name, uint32_t width, uint32_t length,
                  const std::vector<uint8_t>& data) {
  WithPage(w, name, 0, [&](CmpDoc* doc, CmpPage* page) {
    const DriverHost& host = Driver();
    if (PageTag(page, TAG_IMAGE_WIDTH) != width || PageTag(page, TAG_IMAGE_LENGTH) != length)
      w->Fault("wrong size tags on " + name);
    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(READ_STEP);
    int32_t n;
    while ((n = host.PageRead(page, chunk.data(), READ_STEP)) > 0)
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    if (host.Error(doc) != ERR_END_OF_DATA) w->Fault("no end of data on " + name);
    if (got != data) w->Fault("wrong page data from " + name);
  });
}

// Writes a page of the given size and data to name, a file or name that does not
// exist yet, in two writes.
void WriteDocument(Worker* w, const std::string& name, uint32_t width, uint32_t length,
                   const std::vector<uint8_t>& data) {
  WithPage(w, name, 1, [&](CmpDoc* doc, CmpPage* page) {
    const DriverHost& host = Driver();
    TagSetValue(TagListFind(host.Tags(page), TAG_IMAGE_WIDTH), width);
    TagSetValue(TagListFind(host.Tags(page), TAG_IMAGE_LENGTH), length);
    const uint32_t half = static_cast<uint32_t>(data.size() / 2);
    const uint32_t rest = static_cast<uint32_t>(data.size()) - half;
    if (host.PageWrite(page, data.data(), half) != static_cast<int32_t>(half) ||
        host.PageWrite(page, data.data() + half, rest) != static_cast<int32_t>(rest))
      w->Fault("PageWrite failed on " + name + ": " + std::to_string(host.Error(doc)));
  });
}

// The written file: the 2048-byte header naming the size in record 8, then the data.
void CheckWritten(Worker* w, const std::string& what, const std::vector<uint8_t>& file,
                  uint32_t width, uint32_t length, const std::vector<uint8_t>& data) {
  char sizes[32];
  snprintf(sizes, sizeof sizes, "rpelcnt: %06u,%06u ", static_cast<unsigned>(width),
           static_cast<unsigned>(length));
  if (file.size() != CMP_WRITTEN_HEADER_SIZE + data.size()) return w->Fault("wrong size of " + what);
  if (std::string(file.begin() + 8 * 128, file.begin() + 8 * 128 + 23) != sizes)
    w->Fault("wrong size record in " + what);
  if (!std::equal(data.begin(), data.end(), file.begin() + CMP_WRITTEN_HEADER_SIZE))
    w->Fault("wrong data in " + what);
}

void Work(Worker* w, const MemModuleCalls& mem, const TempDir& dir) {
  const std::string tag = "t" + std::to_string(w->index);
  for (uint32_t round = 0; round < ROUNDS; ++round) {
    // The format enumeration passes the version gate, whose first query the threads
    // race for; the tag library answers one format.
    uint16_t formats = 0;
    if (Driver().Entry<VivEreGetFormatCountFn>(SLOT_GET_FORMAT_COUNT)(1, 2, &formats) != 0 ||
        formats != 1)
      w->Fault("format count failed");

    const uint32_t seed = w->index * 1000 + round;
    const uint32_t width = 100 + w->index;
    const uint32_t length = 1 + round;
    const std::vector<uint8_t> data = Bytes(seed, 5000 + 1500 * w->index + 700 * round);
    const std::vector<uint8_t> image = CmpImage(width, length, data);

    // A local file of this thread's own, read back through the driver.
    const std::string readPath = dir.Path(tag + "-read.cmp");
    WriteFileBytes(readPath, image);
    ReadDocument(w, readPath, width, length, data);

    // A new local file written through the driver, checked byte for byte.
    const std::string writePath = dir.Path(tag + "-" + std::to_string(round) + ".cmp");
    WriteDocument(w, writePath, width, length, data);
    CheckWritten(w, writePath, ReadFileBytes(writePath), width, length, data);
    remove(writePath.c_str());

    // The same through "mem://" names of this thread.
    const std::string memRead = "mem://" + tag + "-read";
    if (mem.put(memRead.c_str(), image.data(), static_cast<uint32_t>(image.size())) != 0)
      w->Fault("MemFilePut failed on " + memRead);
    ReadDocument(w, memRead, width, length, data);

    const std::string memWrite = "mem://" + tag + "-written";
    WriteDocument(w, memWrite, width, length, data);
    std::vector<uint8_t> stored(CMP_WRITTEN_HEADER_SIZE + data.size() + 1);
    uint32_t size = 0;
    if (mem.get(memWrite.c_str(), stored.data(), static_cast<uint32_t>(stored.size()), &size) != 0)
      w->Fault("MemFileGet failed on " + memWrite);
    stored.resize(size < stored.size() ? size : stored.size());
    CheckWritten(w, memWrite, stored, width, length, data);
    if (mem.remove(memWrite.c_str()) != 0) w->Fault("MemFileRemove failed on " + memWrite);
  }
}

TEST(ConcurrentDocuments, EightThreadsReadAndWriteTheirOwnDocuments) {
  Driver();  // bound once, before the threads start
  const MemModuleCalls& mem = MemModule();
  ASSERT_NE(mem.put, nullptr);
  ASSERT_NE(mem.get, nullptr);
  ASSERT_NE(mem.remove, nullptr);
  TempDir dir;
  std::vector<Worker> workers(THREADS);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < THREADS; ++i) {
    workers[i].index = i;
    threads.emplace_back(Work, &workers[i], std::cref(mem), std::cref(dir));
  }
  for (std::thread& thread : threads) thread.join();
  for (const Worker& w : workers) {
    EXPECT_TRUE(w.faults.empty()) << "thread " << w.index << ": " << w.faults.size()
                                  << " faults, first: " << (w.faults.empty() ? "" : w.faults[0]);
  }
}

}  // namespace
