// Version information, what only the native layer has: the block in an ELF section,
// read from crafted ELF files and blocks and refused where they are broken, the 8-bit
// copies of its strings, and the cut block of a short buffer.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plat_test_util.h"
#include "version_block_builder.h"
#include "winapi_subset.h"

namespace {

using plat_test::MakeElf;
using plat_test::Put16;
using plat_test::Put32;
using plat_test::Put64;

// The whole version information of a file, as GetFileVersionInfoA fills it.
std::vector<unsigned char> ReadInfo(const std::string& path) {
  // Starts at a value other than 0, so the check below proves that the size call wrote the handle
  // and did not merely leave it alone.
  DWORD handle = 99;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> info(size);
  if (size != 0) {
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data())) << GetLastError();
  }
  return info;
}

std::string QueryText(std::vector<unsigned char>& info, const char* sub, UINT* length) {
  void* value = nullptr;
  *length = 12345;
  if (!VerQueryValueA(info.data(), sub, &value, length)) return "<none>";
  const unsigned char* text = static_cast<const unsigned char*>(value);
  EXPECT_GE(text, info.data());
  // The length counts the closing zero, so text + length may equal the end of the buffer but not
  // pass it; the + 1 turns the strict comparison into that limit.
  EXPECT_LT(text + *length, info.data() + info.size() + 1) << "the 8-bit copy lies in the buffer";
  return reinterpret_cast<const char*>(text);
}

// Each case builds a sound file, breaks at most one thing in it and asks for the size: a broken
// file must give 0 and the listed error, the sound one its block. The table runs for both ELF
// classes, since their fields differ in place and width.
TEST(VersionInfoTest, CraftedElfFilesOfBothClassesAndTheirFaults) {
  plat_test::TempDir dir;
  const std::string block = plat_test::SampleBlock(
      {plat_test::TextNode("FileVersion", plat_test::Utf16z("1.2.3.4"))});
  enum Fault {
    FAULT_NONE, FAULT_OTHER_NAME, FAULT_DATA_BEYOND_END, FAULT_SIZE_BEYOND_END, FAULT_NO_BITS,
    FAULT_NAMES_INDEX, FAULT_ENTRY_SIZE, FAULT_TABLE_BEYOND_END, FAULT_MANY_SECTIONS,
    FAULT_BIG_ENDIAN, FAULT_NAME_BEYOND_TABLE, FAULT_BLOCK_LONGER_THAN_SECTION, FAULT_NO_TABLE
  };
  const struct {
    const char* what;
    Fault fault;
    DWORD error;  // 0: the block reads back
  } cases[] = {
      {"sound", FAULT_NONE, 0},
      {"no section of that name", FAULT_OTHER_NAME, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"section data beyond the end", FAULT_DATA_BEYOND_END, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"section size beyond the end", FAULT_SIZE_BEYOND_END, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"section without file data", FAULT_NO_BITS, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"name table index out of range", FAULT_NAMES_INDEX, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"section headers too small", FAULT_ENTRY_SIZE, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"section table beyond the end", FAULT_TABLE_BEYOND_END, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"more sections than the file holds", FAULT_MANY_SECTIONS, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"big-endian", FAULT_BIG_ENDIAN, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"a name beyond the name table", FAULT_NAME_BEYOND_TABLE, ERROR_RESOURCE_DATA_NOT_FOUND},
      {"block longer than its section", FAULT_BLOCK_LONGER_THAN_SECTION,
       ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"no section table", FAULT_NO_TABLE, ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (bool is64 : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (is64 ? "ELF64: " : "ELF32: ") << c.what);
      plat_test::ElfImage elf =
          MakeElf(is64, block, c.fault == FAULT_OTHER_NAME ? ".vivvex" : ".vivver");
      std::string& bytes = elf.bytes;
      const size_t offsetField = elf.dataHeader + (is64 ? 24 : 16);
      const size_t sizeField = elf.dataHeader + (is64 ? 32 : 20);
      // These fields are 8 bytes wide in ELF64 and 4 in ELF32: 8 bytes written at the 32-bit
      // section offset (16) would also overwrite the size (20).
      auto putWord = [&](size_t at, uint64_t value) {
        if (is64) {
          Put64(bytes, at, value);
        } else {
          Put32(bytes, at, static_cast<uint32_t>(value));
        }
      };
      switch (c.fault) {
        case FAULT_DATA_BEYOND_END: putWord(offsetField, bytes.size() + 1); break;
        // The size alone still fits the file; only offset plus size passes the end. In the ELF64
        // file of 544 bytes the data starts at 83, so the section would end at 627.
        case FAULT_SIZE_BEYOND_END: putWord(sizeField, bytes.size()); break;
        case FAULT_NO_BITS: Put32(bytes, elf.dataHeader + 4, 8); break;
        case FAULT_NAMES_INDEX: Put16(bytes, elf.namesIndexField, 3); break;
        case FAULT_ENTRY_SIZE: Put16(bytes, elf.entrySizeField, 8); break;
        case FAULT_TABLE_BEYOND_END: putWord(elf.sectionTableField, bytes.size() + 64); break;
        case FAULT_MANY_SECTIONS: Put16(bytes, elf.countField, 0xFFFE); break;
        case FAULT_BIG_ENDIAN: bytes[5] = 2; break;
        case FAULT_NAME_BEYOND_TABLE: Put32(bytes, elf.dataHeader, 0x7FFFFFF0u); break;
        // The section is found and lies within the file, but its 264 bytes cannot hold a block
        // whose header claims 268, hence the different error code.
        case FAULT_BLOCK_LONGER_THAN_SECTION: putWord(sizeField, block.size() - 4); break;
        case FAULT_NO_TABLE: putWord(elf.sectionTableField, 0); break;
        default: break;
      }
      const std::string path = dir.File(is64 ? "crafted64.so" : "crafted32.so");
      plat_test::WriteBytes(path, bytes);
      SetLastError(0);
      DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
      if (c.error != 0) {
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(GetLastError(), c.error);
        continue;
      }
      // For the block of 268 bytes this is 540: the block, a 4-byte mark and as much again for the
      // copies. It must stop the test, because the memcmp below needs the whole block.
      ASSERT_EQ(size, 2 * block.size() + 4) << "room for the 8-bit copies";
      std::vector<unsigned char> info = ReadInfo(path);
      ASSERT_EQ(memcmp(info.data(), block.data(), block.size()), 0);
      UINT length = 0;
      EXPECT_EQ(QueryText(info, "\\StringFileInfo\\040904E4\\FileVersion", &length), "1.2.3.4");
    }
  }
}

// The cuts leave an empty file, less than the 4-byte ELF magic, one byte less than an ELF32
// header, just the 64 bytes of an ELF64 header, half the module, and all but its last byte.
TEST(VersionInfoTest, ATruncatedLibraryNeverYieldsABlock) {
  plat_test::TempDir dir;
  const std::string whole = plat_test::ReadBytes(plat_test::BinDir() + "/PLATTESTMOD.so");
  // ReadBytes gives an empty string for a missing file, and whole.size() - 1 would then wrap
  // round.
  ASSERT_GT(whole.size(), 1000u);
  // The section headers sit at the end: every cut removes some of them.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{51}, size_t{64}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string path = dir.File("cut.so");
    plat_test::WriteBytes(path, whole.substr(0, cut));
    EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), nullptr), 0u);
  }
}

// Copies a block into a buffer laid out as GetFileVersionInfoA leaves it.
std::vector<unsigned char> AsInfo(const std::string& block) {
  // The block lies at 0, the mark right after it, then block.size() zero bytes, so text found
  // there after a query was written by that query.
  std::vector<unsigned char> info(2 * block.size() + 4, 0);
  memcpy(info.data(), block.data(), block.size());
  memcpy(info.data() + block.size(), "FE2X", 4);
  return info;
}

TEST(VersionInfoTest, StringsBecomeCodePage1252AndKeepTheirBounds) {
  const std::string block = plat_test::SampleBlock({
      plat_test::TextNode("Accents", plat_test::Utf16z({'C', 'a', 'f', 0xE9, ' ', 0x20AC, ' ', 0x4E2D})),
      // A value that lacks its zero within its length.
      plat_test::Node("Unended", std::string("a\0b\0c\0", 6), 3, true),
  });
  std::vector<unsigned char> info = AsInfo(block);
  UINT length = 0;
  // 0xE9 keeps its value, the euro sign 0x20AC becomes 0x80, and 0x4E2D, which code page 1252
  // lacks, becomes '?'. With the closing zero that makes 9 bytes.
  EXPECT_EQ(QueryText(info, "\\StringFileInfo\\040904E4\\Accents", &length), "Caf\xE9 \x80 ?");
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(QueryText(info, "\\StringFileInfo\\040904E4\\Unended", &length), "abc");
  // The value is just the three units a, b and c; the copy gets a zero of its own, which the
  // length counts.
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(memcmp(info.data(), block.data(), block.size()), 0) << "the block itself is unchanged";

  // Without the mark GetFileVersionInfoA leaves, there is no room for copies.
  memset(info.data() + block.size(), 0, 4);
  void* value = nullptr;
  EXPECT_FALSE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\Accents", &value, &length));
  // The translation is binary and needs no 8-bit copy, so it is found even without the mark.
  EXPECT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length));
}

TEST(VersionInfoTest, MalformedBlocksAreRefusedWithinTheirOwnLength) {
  const std::string sound = plat_test::SampleBlock(
      {plat_test::TextNode("FileVersion", plat_test::Utf16z("1.2.3.4"))});
  const size_t root = 0;
  const size_t strings = plat_test::NodeOffset(sound, "StringFileInfo");
  const size_t version = plat_test::NodeOffset(sound, "FileVersion");
  ASSERT_NE(strings, std::string::npos);
  ASSERT_NE(version, std::string::npos);
  const struct {
    const char* what;
    size_t at;
    size_t field;  // 0 wLength, 2 wValueLength, 4 wType
    uint16_t value;
  } cases[] = {
      {"root shorter than a header", root, 0, 4},
      {"root of an unknown type", root, 4, 7},
      {"child longer than its parent", version, 0, 0x400},
      {"child shorter than a header", version, 0, 2},
      {"child of length 0", strings, 0, 0},
      {"value longer than its node", version, 2, 0x200},
      {"root value longer than the root", root, 2, 0xFFF0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string broken = sound;
    Put16(broken, c.at + c.field, c.value);
    // Exactly the block's bytes: a read beyond them shows under AddressSanitizer.
    const uint16_t claimed = static_cast<uint16_t>(static_cast<unsigned char>(broken[0]) |
                                                   (static_cast<unsigned char>(broken[1]) << 8));
    // Where the case leaves the root's wLength alone this keeps all 268 bytes; a root length of 4
    // keeps only 4.
    std::vector<unsigned char> exact(broken.begin(), broken.begin() + std::min<size_t>(claimed, broken.size()));
    // Fills the 4-byte case up to one whole header, so the query may read all three header words
    // and still sees the length 4.
    if (exact.size() < 6) exact.resize(6, 0);
    void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueA(exact.data(), "\\StringFileInfo\\040904E4\\FileVersion", &value, &length));
    // A damaged root must spoil even the query for the fixed part; damage in a child is tested
    // only through the path that leads to it.
    if (c.at == root) {
      EXPECT_FALSE(VerQueryValueA(exact.data(), "\\", &value, &length));
    }
  }
}

// A buffer shorter than the information takes a block cut to fit, with its own length
// saying so: every query stays inside the buffer (AddressSanitizer sees any read past
// it) and finds only what was kept.
TEST(VersionInfoTest, ACutBlockIsNeverReadPastTheBuffer) {
  const std::string path = plat_test::BinDir() + "/PLATTESTMOD.so";
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
  ASSERT_GT(size, 200u);
  for (DWORD cut : {DWORD{0}, DWORD{5}, DWORD{64}, DWORD{100}, DWORD{200}, size - 1}) {
    SCOPED_TRACE(cut);
    // One byte for a cut of 0 gives data() something to point at; otherwise the buffer is exactly
    // as long as the cut. The 0xEE keeps bytes the call did not write from passing for zeros.
    std::vector<unsigned char> exact(cut == 0 ? 1 : cut, 0xEE);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, cut, exact.data()));
    if (cut < 6) continue;
    const char* paths[] = {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040704B0\\FileVersion"};
    for (const char* sub : paths) {
      void* value = nullptr;
      UINT length = 0;
      // A miss is accepted, since the cut may have removed the value; only a hit that reaches
      // outside the buffer fails.
      if (VerQueryValueA(exact.data(), sub, &value, &length)) {
        const unsigned char* at = static_cast<const unsigned char*>(value);
        EXPECT_TRUE(at >= exact.data() && at + length <= exact.data() + exact.size()) << sub;
      }
    }
  }
  // The root's 6 header bytes and 32 bytes of key, padded to 40, put the fixed part at bytes 40 to
  // 91, well clear of the one byte lost here.
  std::vector<unsigned char> almost(size - 1);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size - 1, almost.data()));
  void* value = nullptr;
  UINT length = 0;
  EXPECT_TRUE(VerQueryValueA(almost.data(), "\\", &value, &length)) << "the fixed part is kept";
  EXPECT_EQ(length, 52u);
}

}  // namespace
