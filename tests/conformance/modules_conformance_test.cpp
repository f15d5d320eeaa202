// Modules as Win32 has them: loading by name, handles, exports, file names, freeing,
// the error mode, and the errors of names and handles that are none.
#include <string.h>

#include <string>

#include "support/conf_support.h"

namespace {

using conf::Expected;
using conf::STALE_ERROR;

// Loads, finds, calls and frees modules and checks the handles, names and last errors that come
// back. Loaded modules and the error mode belong to the whole process, so tests give back the
// references they take and restore the mode they change; the first one relies on that, as it needs
// CONFMOD not to be loaded when it starts. Other cases use names and handles that match no module,
// and buffers too small for the answer. The library is CONFMOD throughout, but its file name and
// the separators in its path differ between Win32 and a native build.
typedef int (*AnswerFn)(void);

// The module's file name as GetModuleFileNameA gives it, lower-cased, from its last
// separator on.
std::string FileNameOf(HMODULE module) {
  char path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  // Built from the returned length, so a failed call, which returns 0, gives an empty name.
  std::string name(path, length);
  size_t slash = name.find_last_of("\\/");
  name = slash == std::string::npos ? name : name.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

TEST(Modules, LoadFindCallAndFree) {
  ASSERT_EQ(GetModuleHandleA("CONFMOD"), nullptr) << "not loaded before the case";
  HMODULE module = LoadLibraryA("CONFMOD");
  ASSERT_NE(module, nullptr) << GetLastError();
  // Returns the same handle but takes a second reference. The GetModuleHandleA calls around it
  // take none, so they need no FreeLibrary.
  EXPECT_EQ(LoadLibraryA("confmod.dll"), module) << "case ignored, the extension implied";
  EXPECT_EQ(GetModuleHandleA("CONFMOD"), module);
  EXPECT_EQ(GetModuleHandleA("confmod.DLL"), module);
  EXPECT_EQ(FileNameOf(module), conf::ON_WIN32 ? "confmod.dll" : "confmod.so");

  AnswerFn answer = ProcAs<AnswerFn>(GetProcAddress(module, "ConfAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // An address inside a module names it; with the unchanged count no reference is taken.
  HMODULE owner = nullptr;
  EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(answer), &owner));
  EXPECT_EQ(owner, module);
  int local = 0;
  // Set to a real module first, so that the null found afterwards shows that the failing call
  // cleared it.
  owner = module;
  SetLastError(STALE_ERROR);
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCSTR>(&local), &owner))
      << "the stack lies in no module";
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(owner, nullptr);
  const struct {
    const char* what;
    const char* name;
  } missing[] = {{"no such export", "NoSuchExport"}, {"case matters", "confAnswer"}, {"no name", nullptr}};
  for (const auto& c : missing) {
    SCOPED_TRACE(c.what);
    SetLastError(STALE_ERROR);
    EXPECT_EQ(GetProcAddress(module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }

  // Three references, the last one taken by name: the module stays until the third
  // FreeLibrary.
  HMODULE named = nullptr;
  // With flags of 0 this takes a reference, unlike the address lookups above, and so brings the
  // count to three.
  EXPECT_TRUE(GetModuleHandleExA(0, "CONFMOD", &named));
  EXPECT_EQ(named, module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  // Two of the three references are gone, and the module must still be found by name.
  EXPECT_EQ(GetModuleHandleA("CONFMOD"), module);
  EXPECT_TRUE(FreeLibrary(module));
  SetLastError(STALE_ERROR);
  EXPECT_EQ(GetModuleHandleA("CONFMOD"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, NamesAndHandlesThatAreNone) {
  conf::ScratchDir dir;
  conf::WriteBytes(dir.File("junk.dll"), "not a library at all, only some text in a file");
  // Kept in named strings because the table below stores only pointers into them.
  const std::string junk = dir.File("junk.dll");
  const std::string folder = dir.Path();
  const struct {
    const char* what;
    const char* name;
    // A folder counts as no module found, whereas a file that exists but is not a library gives
    // ERROR_BAD_EXE_FORMAT.
    DWORD error;
  } loads[] = {
      {"no such module", "NOSUCHMODULE", ERROR_MOD_NOT_FOUND},
      {"empty name", "", ERROR_MOD_NOT_FOUND},
      {"no name", nullptr, ERROR_MOD_NOT_FOUND},
      {"a folder", folder.c_str(), ERROR_MOD_NOT_FOUND},
      {"a file that is no module", junk.c_str(), ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : loads) {
    SCOPED_TRACE(c.what);
    SetLastError(STALE_ERROR);
    EXPECT_EQ(LoadLibraryA(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(STALE_ERROR);
  EXPECT_EQ(GetModuleHandleA("NOSUCHMODULE"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA(""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  int local = 0;
  // A stack address: not null, yet inside no module. FreeLibrary answers the two differently, with
  // ERROR_INVALID_HANDLE for null and ERROR_MOD_NOT_FOUND for this.
  HMODULE none = reinterpret_cast<HMODULE>(&local);
  SetLastError(STALE_ERROR);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(STALE_ERROR);
  EXPECT_FALSE(FreeLibrary(none));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(STALE_ERROR);
  EXPECT_EQ(GetProcAddress(none, "ConfAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  char path[MAX_PATH];
  SetLastError(STALE_ERROR);
  EXPECT_EQ(GetModuleFileNameA(none, path, sizeof path), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, FileNamesWholeCutAndOfTheProgram) {
  char path[MAX_PATH + 1];
  SetLastError(STALE_ERROR);
  // A null module stands for the program itself, so its explicit handle has to give the same name
  // below.
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(GetLastError(), 0u) << "success sets the last error to 0";
  EXPECT_EQ(strlen(path), length);
  EXPECT_EQ(GetModuleHandleA(nullptr) != nullptr, true);
  char again[MAX_PATH + 1];
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), again, sizeof again), length);
  EXPECT_STREQ(again, path);

  // Too small a buffer: the size back, error 122, the name cut to size - 1 characters
  // and a zero (Wine writes size characters and no zero).
  char small[8];
  // The filler shows which bytes a call wrote: the buffer has 8, but only 6 are offered, so the
  // last two must keep their 'x'.
  memset(small, 'x', sizeof small);
  SetLastError(STALE_ERROR);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 6), 6u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // For a program at C:\dir\app.exe the five characters kept are "C:\di", and the sixth place
  // holds the zero.
  EXPECT_EQ(std::string(small, 5), std::string(path, 5));
  EXPECT_EQ(small[5], Expected('\0', path[5], true, "GetModuleFileNameA writes no zero into a short buffer"));
  EXPECT_EQ(small[6], 'x') << "nothing past the buffer";

  memset(small, 'x', sizeof small);
  SetLastError(STALE_ERROR);
  // With no room at all the result is 0 and not a cut name, and even the first byte stays as it
  // was.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[0], 'x');
}

// The system folder: an existing folder, which a module of the system search order
// (the conformance module natively, kernel32 on Win32) lies in; a buffer too small
// gets nothing and the size needed, its zero included.
TEST(Modules, SystemFolderHoldsTheSearchedModules) {
  char folder[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof folder);
  EXPECT_EQ(strlen(folder), length);
  HMODULE searched =
      LoadLibraryExA(conf::ON_WIN32 ? "kernel32" : "CONFMOD", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(searched, nullptr);
  char file[MAX_PATH + 1] = {};
  ASSERT_GT(GetModuleFileNameA(searched, file, MAX_PATH), length);
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  EXPECT_EQ(lower(std::string(file, length)), lower(folder)) << file;
  EXPECT_TRUE(file[length] == '\\' || file[length] == '/') << file;
  FreeLibrary(searched);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), length + 1);
  // A buffer of exactly the text's length lacks room for its zero: nothing is written,
  // not even past its end.
  std::string exact(length + 1, 'x');
  EXPECT_EQ(GetSystemDirectoryA(&exact[0], length), length + 1);
  EXPECT_EQ(exact, std::string(length + 1, 'x'));
}

TEST(Modules, TheErrorModeIsAValueThatIsKept) {
  // Each call returns the mode that the one before set, so every change is checked by the next.
  // The last call checks the third and puts back the mode saved here.
  const UINT original = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS), SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(original), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace
