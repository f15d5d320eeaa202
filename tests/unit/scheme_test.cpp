// The scheme table: name normalisation, prefix matching and the loading of scheme
// modules, including modules that must be refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fileio/fileio.h"
#include "support/word_size.h"

namespace {

TEST(SchemeResolve, NormalisesSlashesBehindTheFirstColonOnly) {
  const struct {
    const char* name;
    const char* normalised;
  } cases[] = {
      {"mem:\\\\buf", "mem://buf"},
      {"mem:/\\buf", "mem://buf"},
      {"mem://buf", "mem://buf"},
      {"C:\\dir\\f.cmp", "C:/dir\\f.cmp"},
      {"C:\\\\dir\\f.cmp", "C://dir\\f.cmp"},
      {"plain\\name", "plain\\name"},
      {"a:b\\c", "a:b\\c"},
      {"x:", "x:"},
  };
  for (const auto& row : cases) {
    char name[FILE_NAME_CAPACITY];
    snprintf(name, sizeof name, "%s", row.name);
    SchemeNormalise(name);
    EXPECT_STREQ(name, row.normalised) << row.name;
  }
}

TEST(SchemeFind, MatchesThePrefixExactly) {
  const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"mem://buf", true}, {"mem://", true},  {"Mem://buf", false}, {"MEM://buf", false},
      {"mem:/", false},    {"mem", false},    {"", false},          {"xmem://buf", false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(SchemeFind(row.name) != nullptr, row.matches) << '"' << row.name << '"';
}

TEST(MapSystemError, MapsTheListedNumbersAndDefaultsTheRest) {
  const struct {
    DWORD error;
    int32_t code;
  } cases[] = {
      {0, -1},          {1, ERR_INVALID_ARG}, {2, ERR_NOT_FOUND},   {3, ERR_NOT_FOUND},
      {4, ERR_SYSTEM},  {5, ERR_ACCESS},      {6, ERR_BAD_HANDLE},  {7, -1},
      {8, ERR_SYSTEM},  {12, ERR_ACCESS},     {14, -1},             {16, ERR_SYSTEM},
      {18, ERR_NOT_FOUND}, {26, ERR_SYSTEM},  {32, -1},             {33, ERR_LOCKED},
      {36, ERR_SHARING}, {80, -1},            {87, ERR_INVALID_ARG}, {109, ERR_SYSTEM},
      {112, -1},        {206, ERR_SYSTEM},    {234, ERR_SYSTEM},    {1813, -1},
  };
  for (const auto& row : cases) {
    SetLastError(row.error);
    EXPECT_EQ(MapSystemError(-1), row.code) << "system error " << row.error;
  }
}

// Calls of RIOGetIOFuncs counted by the test modules across their loads and unloads.
int SchemeCalls() {
#if defined(_WIN32)
  char text[16] = "0";
  if (GetEnvironmentVariableA("VIV_SCHEME_CALLS", text, sizeof text) == 0) return 0;
  return atoi(text);
#else
  const char* text = getenv("VIV_SCHEME_CALLS");
  return text ? atoi(text) : 0;
#endif
}

// Points the one row at a test module, as if the process had just started.
class SchemeModules : public ::testing::Test {
 protected:
  void Use(const char* module) {
    saved_ = SchemeTable[0];
    SchemeTable[0].moduleName = module;
    SchemeTable[0].loadFailed = 0;
    SchemeTable[0].module = nullptr;
    SchemeTable[0].ioFns = nullptr;
  }
  void TearDown() override {
    if (SchemeTable[0].module != nullptr && SchemeTable[0].module != saved_.module)
      FreeLibrary(SchemeTable[0].module);
    SchemeTable[0] = saved_;
  }
  SchemeEntry saved_{};
};

TEST_F(SchemeModules, AbsentModuleMarksTheRowFailedOnce) {
  Use("scheme_absent");
  char name[] = "mem://x";
  FileRec record{};
  EXPECT_EQ(SchemeResolve(&record, name), &SchemeTable[0]);
  EXPECT_EQ(record.scheme, &SchemeTable[0]);
  EXPECT_EQ(SchemeTable[0].loadFailed, 1u);
  EXPECT_EQ(SchemeTable[0].module, nullptr);
  // Names of the scheme still belong to it, as names of a module without operations.
  EXPECT_EQ(FileOpen("mem://x", 0, 0, nullptr, 0), ERR_OPEN);
  SetLastError(0);
  EXPECT_EQ(FileCreate("mem://x", 0, 0, 0, 0), ERR_CREATE);
  SetLastError(0);
  EXPECT_EQ(FileDelete("mem://x", 0), ERR_NO_MODULE_OP);
}

TEST_F(SchemeModules, ModuleWithoutEntryPointStaysLoadedWithoutTable) {
  Use("scheme_noentry");
  char name[] = "mem://x";
  EXPECT_EQ(SchemeResolve(nullptr, name), &SchemeTable[0]);
  EXPECT_NE(SchemeTable[0].module, nullptr);
  EXPECT_EQ(SchemeTable[0].ioFns, nullptr);
  EXPECT_EQ(SchemeTable[0].loadFailed, 0u);
  EXPECT_EQ(FileOpen("mem://x", 0, 0, nullptr, 0), ERR_OPEN);
}

TEST_F(SchemeModules, VersionTwoTableIsRefusedAndNeverLoadedAgain) {
  Use("scheme_v2");
  const int before = SchemeCalls();
  char name[] = "mem://x";
  EXPECT_EQ(SchemeResolve(nullptr, name), &SchemeTable[0]);
  EXPECT_EQ(SchemeCalls(), before + 1);
  EXPECT_EQ(SchemeTable[0].loadFailed, 1u);
  EXPECT_EQ(SchemeTable[0].module, nullptr);
  EXPECT_EQ(SchemeTable[0].ioFns, nullptr);
  EXPECT_EQ(GetModuleHandleA("scheme_v2"), nullptr) << "unloaded at once";
  EXPECT_EQ(FileOpen("mem://x", 0, 0, nullptr, 0), ERR_OPEN);
  EXPECT_EQ(SchemeCalls(), before + 1) << "never loaded again";
}

TEST_F(SchemeModules, TableIsAskedForOnEveryResolution) {
  Use("scheme_nowrite");
  const int before = SchemeCalls();
  const FileHandle handle = FileOpen("mem://x", 0, 0, nullptr, 0);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(SchemeCalls(), before + 1);
  const FileHandle second = FileOpen("mem:\\\\y", 0, 0, nullptr, 0);
  ASSERT_GT(second, 0);
  EXPECT_STREQ(FileRecOf(second)->name, "mem:\\\\y") << "the record keeps the name as given";
  EXPECT_EQ(FileClose(second), 0);
  EXPECT_EQ(SchemeCalls(), before + 2);
  // The table lacks Write: the last error as it stands decides, ERR_NO_MODULE_OP
  // where it gives nothing.
  SetLastError(0);
  EXPECT_EQ(FileWrite(handle, "ab", 2), ERR_NO_MODULE_OP);
  SetLastError(5);
  EXPECT_EQ(FileWrite(handle, "ab", 2), ERR_ACCESS);
  EXPECT_EQ(FileSeek(handle, 42, 0), 42) << "operations the table holds are its own";
  FileRec* record = FileRecOf(handle);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "mem://x");
  EXPECT_EQ(record->moduleHandle, 7);
  EXPECT_EQ(FileClose(handle), 0);
  if (CLOSED_HANDLE_IS_REFUSED) {
    EXPECT_EQ(FileRecOf(handle), nullptr) << "a closed handle designates nothing";
    EXPECT_EQ(FileClose(handle), ERR_BAD_HANDLE);
  }
}

}  // namespace
