// Test support: the driver bound as a host binds it, folders, fixtures, counting I/O.
#include "support/driver_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

std::string DriverPath() {
#if defined(_WIN32)
  return "VIVERE.dll";  // beside the test program
#else
  return std::string(VIV_TEST_BIN_DIR) + "/VIVERE.so";
#endif
}

bool LoadDriver(DriverHost* host) {
  host->module = LoadLibraryA(DriverPath().c_str());
  EXPECT_NE(host->module, nullptr) << "cannot load " << DriverPath() << ", error " << GetLastError();
  if (host->module == nullptr) return false;
  auto setup = ProcAs<TevIFSetupFn>(GetProcAddress(host->module, "TevIFSetup"));
  EXPECT_NE(setup, nullptr);
  if (setup == nullptr) return false;
  EXPECT_EQ(setup(&host->word, host->table), 0);
  return true;
}

const DriverHost& Driver() {
  static DriverHost host;
  static bool loaded = LoadDriver(&host);
  if (!loaded) ADD_FAILURE() << "driver not loaded";
  return host;
}

TempDir::TempDir() {
  static std::atomic<uint32_t> serial{0};
  std::random_device seed;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("viv-" + std::to_string(seed()) + "-" + std::to_string(serial++));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      root_ = candidate.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto& entry : fs::recursive_directory_iterator(root_, error))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(root_, error);
}

std::string TempDir::Path(const std::string& name) const { return (fs::path(root_) / name).string(); }

std::string DataPath(const std::string& name) {
#if defined(_WIN32)
  return std::string("Z:") + VIV_TEST_DATA_DIR + "/" + name;
#else
  return std::string(VIV_TEST_DATA_DIR) + "/" + name;
#endif
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> CmpImage(uint32_t width, uint32_t length, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> image(CMP_HEADER_SIZE, 0);
  image[0] = 16;
  image[12] = static_cast<uint8_t>(width & 0xFF);
  image[13] = static_cast<uint8_t>(width >> 8);
  image[14] = static_cast<uint8_t>(length & 0xFF);
  image[15] = static_cast<uint8_t>(length >> 8);
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

void SetTagValue(TagList list, uint32_t number, uint32_t value) {
  Tag tag = TagListFind(list, number);
  ASSERT_NE(tag, 0u) << "no tag " << number;
  TagSetValue(tag, value);
}

void SetTagText(TagList list, uint32_t number, const std::string& text) {
  Tag tag = TagListFind(list, number);
  ASSERT_NE(tag, 0u) << "no tag " << number;
  ASSERT_EQ(TagSetData(tag, 0, TYPE_ASCII, 0, text.c_str()), 0);
}

uint32_t TagValue(TagList list, uint32_t number) {
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(TagGetValue(TagListFind(list, number), &value), 0) << "tag " << number;
  return value;
}

// The one active counting table, and the table it wraps (kept after the counter goes,
// so a document that outlives its counter still reaches its file).
static CountingIO* g_counting = nullptr;
static IOFns g_inner;

struct PlannedFault {
  char op;
  uint32_t countdown;
  int32_t code;
  uint32_t shortCount;
  bool isShort;
};
static std::vector<PlannedFault> g_faults;

// The planned fault that fires for this call of op, if any.
struct Fired {
  bool fired;
  int32_t code;
  bool isShort;
  uint32_t shortCount;
};

static Fired FaultFor(char op) {
  for (size_t i = 0; i < g_faults.size(); ++i) {
    PlannedFault& fault = g_faults[i];
    if (fault.op != op && fault.op != '*') continue;
    if (--fault.countdown == 0) {
      const Fired fired = {true, fault.code, fault.isShort, fault.shortCount};
      g_faults.erase(g_faults.begin() + static_cast<long>(i));
      return fired;
    }
  }
  return {false, 0, false, 0};
}

static int32_t Record(char op, int32_t offset, uint32_t arg, int32_t result,
                      const char* name = nullptr) {
  if (g_counting != nullptr) g_counting->calls.push_back({op, offset, arg, result, name ? name : ""});
  return result;
}

static FileHandle VIV_API CountCreate(const char* name, uint32_t modArg, uint32_t third,
                                      uint32_t fourth, uint32_t mode) {
  if (const Fired f = FaultFor('c'); f.fired) return Record('c', 0, mode, f.code, name);
  return Record('c', 0, mode, g_inner.Create(name, modArg, third, fourth, mode), name);
}

static int32_t VIV_API CountDelete(const char* name, uint32_t modArg) {
  if (const Fired f = FaultFor('d'); f.fired) return Record('d', 0, 0, f.code, name);
  return Record('d', 0, 0, g_inner.Delete(name, modArg), name);
}

static FileHandle VIV_API CountOpen(const char* name, uint32_t modArg, uint32_t third,
                                    const char* base, uint32_t mode) {
  if (const Fired f = FaultFor('o'); f.fired) return Record('o', 0, mode, f.code, name);
  return Record('o', 0, mode, g_inner.Open(name, modArg, third, base, mode), name);
}

static int32_t VIV_API CountClose(FileHandle handle) {
  const int32_t real = g_inner.Close(handle);  // the file is always closed
  if (const Fired f = FaultFor('C'); f.fired) return Record('C', 0, 0, f.code);
  return Record('C', 0, 0, real);
}

static int32_t VIV_API CountWrite(FileHandle handle, const void* bytes, uint32_t count) {
  if (const Fired f = FaultFor('W'); f.fired) return Record('W', 0, count, f.code);
  return Record('W', 0, count, g_inner.Write(handle, bytes, count));
}

static int32_t VIV_API CountRead(FileHandle handle, void* buffer, uint32_t count) {
  if (const Fired f = FaultFor('R'); f.fired) {
    if (!f.isShort) return Record('R', 0, count, f.code);
    return Record('R', 0, count, g_inner.Read(handle, buffer, count < f.shortCount ? count : f.shortCount));
  }
  return Record('R', 0, count, g_inner.Read(handle, buffer, count));
}

static int32_t VIV_API CountSeek(FileHandle handle, int32_t offset, uint32_t origin) {
  if (const Fired f = FaultFor('S'); f.fired) return Record('S', offset, origin, f.code);
  return Record('S', offset, origin, g_inner.Seek(handle, offset, origin));
}

CountingIO::CountingIO(CmpDoc* doc) {
  Driver().GetIO(doc, &inner);
  IOFns counting = inner;
  counting.Create = CountCreate;
  counting.Delete = CountDelete;
  counting.Open = CountOpen;
  counting.Close = CountClose;
  counting.Write = CountWrite;
  counting.Read = CountRead;
  counting.Seek = CountSeek;
  g_inner = inner;
  Driver().SetIO(doc, &counting);
  g_faults.clear();
  g_counting = this;
}

CountingIO::~CountingIO() {
  g_faults.clear();
  if (g_counting == this) g_counting = nullptr;
}

void CountingIO::Fail(char op, uint32_t nth, int32_t code) { g_faults.push_back({op, nth, code, 0, false}); }

void CountingIO::ShortRead(uint32_t nth, uint32_t count) { g_faults.push_back({'R', nth, 0, count, true}); }

std::vector<IOCall> CountingIO::Of(char op) const {
  std::vector<IOCall> out;
  for (const IOCall& call : calls)
    if (call.op == op) out.push_back(call);
  return out;
}
