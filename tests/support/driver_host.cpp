// Test support: the driver bound as a host binds it, folders, fixtures, counting I/O.
#include "support/driver_host.h"

#include "client/driver_load.h"
#include "client/module_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

std::string DriverPath() {
#if defined(_WIN32)
  return ModulePath(VIV_DRIVER_MODULE);  // beside the test program
#else
  return std::string(VIV_TEST_BIN_DIR) + "/VIVERE.so";
#endif
}

// The call inside picks the loader's overload, which takes a path and a LoadedDriver. On failure
// *host is left as it was.
bool LoadDriver(DriverHost* host) {
  LoadedDriver loaded;
  const bool bound = LoadDriver(DriverPath().c_str(), &loaded);
  EXPECT_TRUE(bound) << "cannot load " << DriverPath() << ", error " << loaded.systemError
                     << ", binding " << loaded.bindResult;
  if (!bound) return false;
  static_cast<DriverEntries&>(*host) = loaded.entries;
  host->module = static_cast<HMODULE>(loaded.module);
  return true;
}

const DriverHost& Driver() {
  // The order of the two statics matters: setting loaded fills host. The load is tried once; after
  // a failure each call adds a test failure and returns the host with a null module.
  static DriverHost host;
  static bool loaded = LoadDriver(&host);
  if (!loaded) ADD_FAILURE() << "driver not loaded";
  return host;
}

DocHandle& DocHandle::operator=(DocHandle&& other) noexcept {
  // Without this check a self-move would free the document and then keep a null one.
  if (this != &other) {
    Free();
    doc_ = other.doc_;
    // The entries travel with the document, so that it is freed by the driver it was held for.
    entries_ = other.entries_;
    other.doc_ = nullptr;
  }
  return *this;
}

int32_t DocHandle::Free() {
  if (doc_ == nullptr) return 0;
  CmpDoc* doc = doc_;
  // Cleared before the call, so a second Free, or the destructor after it, finds null and gives 0.
  doc_ = nullptr;
  return (entries_ != nullptr ? *entries_ : Driver()).Free(doc);
}

TempDir::TempDir() {
  static std::atomic<uint32_t> serial{0};
  std::random_device seed;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("viv-" + std::to_string(seed()) + "-" + std::to_string(serial++));
    std::error_code error;
    // create_directory gives false for a folder that already exists, so a taken name leads to
    // another try and never to a shared folder.
    if (fs::create_directory(candidate, error)) {
      root_ = candidate.string();
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  // The root comes first: a folder without owner rights could not be walked.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto& entry : fs::recursive_directory_iterator(root_, error))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(root_, error);
}

std::string TempDir::Path(const std::string& name) const { return (fs::path(root_) / name).string(); }

std::string DataPath(const std::string& name) {
#if defined(_WIN32)
  // Wine maps Z: to the Unix root by default, which turns a Unix path into one Win32 calls accept.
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

std::vector<uint8_t> NoiseBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  // Seed 1 becomes 8193, stays 8193 after the right shift, then becomes 270369, whose low byte 33
  // is the first output. A state of 0 would stay 0.
  uint32_t state = seed;
  for (uint8_t& next : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    next = static_cast<uint8_t>(state);
  }
  return bytes;
}

std::vector<uint8_t> CmpImage(uint32_t width, uint32_t length, const std::vector<uint8_t>& data) {
  // Sized once and filled: growing a 16-byte vector by insert draws a false
  // -Warray-bounds from GCC 12 at -O2.
  std::vector<uint8_t> image(CMP_HEADER_SIZE + data.size(), 0);
  image[0] = 16;
  // Both sizes are stored low byte first and keep 16 bits: a width of 1728 (0x06C0) gives 0xC0,
  // 0x06.
  image[12] = static_cast<uint8_t>(width & 0xFF);
  image[13] = static_cast<uint8_t>(width >> 8);
  image[14] = static_cast<uint8_t>(length & 0xFF);
  image[15] = static_cast<uint8_t>(length >> 8);
  std::copy(data.begin(), data.end(), image.begin() + CMP_HEADER_SIZE);
  return image;
}

void SetTagValue(TagList list, uint32_t number, uint32_t value) {
  Tag tag = TagListFind(list, number);
  // A missing tag ends only this helper; the calling test goes on with the failure recorded.
  ASSERT_NE(tag, 0u) << "no tag " << number;
  TagSetValue(tag, value);
}

void SetTagText(TagList list, uint32_t number, const std::string& text) {
  Tag tag = TagListFind(list, number);
  ASSERT_NE(tag, 0u) << "no tag " << number;
  ASSERT_EQ(TagSetData(tag, 0, TYPE_ASCII, 0, text.c_str()), 0);
}

uint32_t TagValue(TagList list, uint32_t number) {
  // A marker value, returned if the get fails without storing anything.
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(TagGetValue(TagListFind(list, number), &value), 0) << "tag " << number;
  return value;
}

static std::string Describe(const IOCall& call) {
  std::string text = IOOpName(call.op);
  text += "(" + std::to_string(call.arg);
  if (call.op == IO_SEEK) text += ", offset " + std::to_string(call.offset);
  if (!call.name.empty()) text += ", \"" + call.name + "\"";
  text += ") = " + (call.result == ANY_RESULT ? std::string("any") : std::to_string(call.result));
  return text;
}

::testing::AssertionResult SameCalls(const std::vector<IOCall>& got, const std::vector<IOCall>& expected) {
  // The sizes are compared first, so the loop never indexes past the end of expected.
  bool same = got.size() == expected.size();
  for (size_t i = 0; same && i < got.size(); ++i) {
    const IOCall& a = got[i];
    const IOCall& b = expected[i];
    same = a.op == b.op && a.offset == b.offset && a.arg == b.arg && a.name == b.name &&
           (b.result == ANY_RESULT || a.result == b.result);
  }
  if (same) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "calls made:";
  for (const IOCall& call : got) failure << "\n  " << Describe(call);
  failure << "\ncalls expected:";
  for (const IOCall& call : expected) failure << "\n  " << Describe(call);
  return failure;
}
