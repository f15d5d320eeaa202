// The driver module as a file: its version block, and on Win32 its export table.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/driver_host.h"

namespace {

// Inspects the loaded driver binary instead of driving documents through it. The version test
// takes the module's path and has the version API read the resource from the file, while the two
// table tests walk the headers of the image already mapped in memory. Each test compares with
// exact expected values, so a new export, library or version number means editing them too.
std::string ModulePath() {
  char path[MAX_PATH + 1] = {};
  // The string takes its length from the call, so a failed call gives an empty path; the
  // expectation records that without stopping the caller.
  const DWORD length = GetModuleFileNameA(Driver().module, path, MAX_PATH);
  EXPECT_GT(length, 0u);
  return std::string(path, length);
}

TEST(Module, VersionBlockNamesTheModuleAndItsVersion) {
  const std::string path = ModulePath();
  DWORD ignored = 0;
  // A size of 0 means no version resource was found; the assertion ends the test before an empty
  // buffer is queried.
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << path;
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  // The root block is the fixed version structure, 13 words of 4 bytes, hence 52. The pointer
  // returned leads into block, so block must outlive its use.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  ASSERT_EQ(length, 52u);
  uint32_t fixed[13];
  memcpy(fixed, value, sizeof fixed);
  // Counting from 0, words 2 and 3 hold the file version and 4 and 5 the product version, in
  // 16-bit halves: 0x0039 is 57, 0x0003 is 3, 0x0012 is 18 and 0x0E99 is 3737.
  const uint32_t expected[13] = {0xFEEF04BD, 0x00010000, 0x00390003, 0x00120E99, 0x00390003,
                                 0x00120E99, 0x3F,       0,          4,          2,
                                 0,          0,          0};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(fixed[i], expected[i]) << "fixed word " << i;

  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  uint32_t translation = 0;
  memcpy(&translation, value, 4);
  EXPECT_EQ(translation, 0x04E40409u) << "language 0x0409, code page 0x04E4";

  const struct {
    const char* key;
    const char* text;
  } strings[] = {
      {"FileDescription", "DEVAZIZ File I/O Library"},
      {"FileVersion", "57.3.18.3737"},
      {"InternalName", "VIVERE"},
      {"LegalTrademarks", ""},
      {"OriginalFilename", "VIVERE.TVI"},
      {"ProductName", "VIVERE"},
      {"ProductVersion", "57.3.18.3737"},
  };
  for (const auto& row : strings) {
    // The table key is the translation in hex with the language first: 0x04E40409 has low word
    // 0409 and high word 04E4, giving 040904e4.
    const std::string sub = std::string("\\StringFileInfo\\040904e4\\") + row.key;
    value = nullptr;
    length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), sub.c_str(), &value, &length)) << row.key;
    EXPECT_STREQ(static_cast<const char*>(value), row.text) << row.key;
  }
}

#if defined(_WIN32)
// The export table as the loader sees it: 24 names at ordinals 2 to 25, none at 1, and
// the two tag-list names at one address.
TEST(Module, ExportTableHasTheNamesAtTheirOrdinals) {
  // A Win32 module handle is the address the image is mapped at, so relative addresses need only
  // base added, with no section lookup.
  const BYTE* base = reinterpret_cast<const BYTE*>(Driver().module);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_EXPORT_DIRECTORY* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  EXPECT_EQ(exports->Base, 2u) << "no ordinal 1";
  EXPECT_EQ(exports->NumberOfFunctions, 24u);
  ASSERT_EQ(exports->NumberOfNames, 24u);
  const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const WORD* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const DWORD* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  std::map<std::string, uint32_t> ordinalOf;
  std::map<std::string, DWORD> addressOf;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const std::string name = reinterpret_cast<const char*>(base + names[i]);
    // The ordinal table holds indexes into functions; the public ordinal is the index plus Base,
    // so index 0 is ordinal 2.
    ordinalOf[name] = ordinals[i] + exports->Base;
    addressOf[name] = functions[ordinals[i]];
  }
  const std::map<std::string, uint32_t> expected = {
      {"TevIFSetup", 2},          {"VivEreGetName", 3},         {"VivEreNew", 4},
      {"VivEreNew2", 5},          {"DovEriVree", 6},            {"VivEreError", 7},
      {"VivEreDocOpen", 8},       {"VivEreDocClose", 9},        {"VivEreDocTags", 10},
      {"VivEreDocPageCount", 11}, {"VivEreDocPageCheck", 12},   {"VivEreDocPageMove", 13},
      {"VivEreDocPageDelete", 14}, {"VivErePageOpen", 15},      {"VivErePageReset", 16},
      {"VivErePageClose", 17},    {"VivErePageTags", 18},       {"VivErePageRead", 19},
      {"VivErePageWrite", 20},    {"VivErePageGetData", 21},    {"VivEreSetIOFns", 22},
      {"VivEreGetIOFns", 23},     {"VivEreGetFormatCount", 24}, {"VivEreGetFormatName", 25},
  };
  EXPECT_EQ(ordinalOf, expected);
  EXPECT_EQ(addressOf["VivEreDocTags"], addressOf["VivErePageTags"]);
}

// The module imports nothing but the system's kernel32, user32 and version and the
// host's two libraries: no C runtime.
TEST(Module, ImportsOnlyTheSystemAndTheHostLibraries) {
  const BYTE* base = reinterpret_cast<const BYTE*>(Driver().module);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> dlls;
  // The descriptor array has no count and ends at a zeroed entry. It lists load-time imports, not
  // libraries loaded later by a call or by delay loading.
  for (const IMAGE_IMPORT_DESCRIPTOR* desc =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       desc->Name != 0; ++desc) {
    std::string name = reinterpret_cast<const char*>(base + desc->Name);
    // Import names keep the spelling they were linked with, so case is folded before comparing.
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    dlls.push_back(name);
  }
  std::sort(dlls.begin(), dlls.end());
  const std::vector<std::string> expected = {"KERNEL32.DLL", "TEVLOCN.DLL", "USER32.DLL",
                                             "VADEVUZA.DLL", "VERSION.DLL"};
  EXPECT_EQ(dlls, expected);
}
#endif

}  // namespace
