// Names through the driver's own I/O table: '\' and '/' name one file on both builds,
// so a document created, opened and deleted under either spelling is the same file.
#include <string>

#include <gtest/gtest.h>

#include "support/conf_support.h"
#include "viv_errors.h"
#include "viv_win.h"
#include "vivere.h"

namespace {

TEST(DriverPaths, EitherSlashNamesTheSameFile) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(VIV_TEST_BIN_DIR "/VIVERE.dll");
#else
  HMODULE module = LoadLibraryA(VIV_TEST_BIN_DIR "/VIVERE.so");
#endif
  ASSERT_NE(module, nullptr);
  VivEreNewFn make = ProcAs<VivEreNewFn>(GetProcAddress(module, "VivEreNew"));
  VivEreIOFnsFn getIo = ProcAs<VivEreIOFnsFn>(GetProcAddress(module, "VivEreGetIOFns"));
  VivEreDocFn release = ProcAs<VivEreDocFn>(GetProcAddress(module, "DovEriVree"));
  ASSERT_TRUE(make != nullptr && getIo != nullptr && release != nullptr);
  CmpDoc* doc = nullptr;
  IOFns io = {};
  ASSERT_EQ(make(&doc), 0);
  ASSERT_EQ(getIo(doc, &io), 0);

  conf::ScratchDir dir;
  const std::string back = dir.Path() + "\\page.cmp";
  const std::string forward = dir.Path() + "/page.cmp";
  // The file exists first under '/'. Where '\' is an ordinary character in file names, a name
  // passed on unchanged would make a second file and leave "old" in this one.
  conf::WriteBytes(forward, "old");
  FileHandle file = io.Create(back.c_str(), 0, 0, 0, 0);
  ASSERT_GT(file, 0);
  EXPECT_EQ(io.Write(file, "new", 3), 0);
  EXPECT_EQ(io.Close(file), 0);
  EXPECT_EQ(conf::ReadBytes(forward), "new") << "the file of the other spelling was replaced";

  file = io.Open(back.c_str(), 0, 0, nullptr, 0);
  ASSERT_GT(file, 0);
  char buffer[8] = {};
  // Asked for 8 bytes, Read returns the count it got, 3, while Write above returns 0 for success.
  EXPECT_EQ(io.Read(file, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "new");
  EXPECT_EQ(io.Close(file), 0);

  EXPECT_EQ(io.Delete(back.c_str(), 0), 0);
  EXPECT_EQ(conf::ReadBytes(forward), "<missing>");
  // The second delete uses the other spelling, which shows that the file is gone under both names.
  EXPECT_EQ(io.Delete(forward.c_str(), 0), ERR_NOT_FOUND);
  // The document goes first: its release function is code inside the module and cannot be called
  // once FreeLibrary has unmapped it.
  release(doc);
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
