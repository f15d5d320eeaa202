// The driver's version block: what the system reads from the module is the block the
// build wrote, byte for byte, on both builds (the Win32 resource, the native ELF
// section), and every string node's length ends with its value, without the padding
// that may follow it.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/conf_support.h"
#include "viv_win.h"

namespace {

uint32_t Read16(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Walks the node at start and its children; counts the text nodes without children
// and checks that each one's length ends with its value.
void CheckNode(const std::string& block, size_t start, size_t limit, int* strings) {
  ASSERT_LE(start + 6, limit);
  const size_t length = Read16(block, start);
  const size_t valueLength = Read16(block, start + 2);
  const bool text = Read16(block, start + 4) == 1;
  ASSERT_LE(start + length, limit);
  size_t at = start + 6;
  while (Read16(block, at) != 0) at += 2;
  const size_t value = (at + 2 + 3) & ~size_t{3};
  const size_t valueBytes = text ? 2 * valueLength : valueLength;
  size_t child = (value + valueBytes + 3) & ~size_t{3};
  if (text && valueLength != 0 && child >= start + length) {
    ++*strings;
    EXPECT_EQ(length, value + valueBytes - start) << "string node at " << start;
  }
  while (child < start + length) {
    CheckNode(block, child, start + length, strings);
    child = (child + Read16(block, child) + 3) & ~size_t{3};
  }
}

TEST(DriverVersionBlock, IsTheWrittenBlockWithStringLengthsEndingAtTheirValues) {
  const std::string written = conf::ReadBytes(VIV_DRIVER_VERSION_BLOCK);
  ASSERT_GT(written.size(), 92u) << VIV_DRIVER_VERSION_BLOCK;
  ASSERT_EQ(Read16(written, 0), written.size()) << "the block's own length is all of it";

#if defined(_WIN32)
  const std::string module = std::string(VIV_TEST_BIN_DIR) + "/VIVERE.dll";
#else
  const std::string module = std::string(VIV_TEST_BIN_DIR) + "/VIVERE.so";
#endif
  const DWORD size = GetFileVersionInfoSizeA(module.c_str(), nullptr);
  ASSERT_GE(size, written.size());
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(module.c_str(), 0, size, info.data()));
  EXPECT_EQ(std::string(info.data(), written.size()), written) << "the module holds the block byte for byte";

  int strings = 0;
  CheckNode(written, 0, written.size(), &strings);
  EXPECT_EQ(strings, 8) << "the eight strings of the driver's table";
}

}  // namespace
