// Host tables that lack operations: a table that only reads serves reads, one that
// only writes serves writes, and a call that reaches an empty slot fails there with
// ERR_NO_MODULE_OP recorded and nothing else touched. The host's bytes live in the
// in-memory table; the names lie in a temporary folder, where no file may appear.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/memory_io.h"
#include "support/driver_host.h"
#include "support/page_support.h"

namespace {

namespace fs = std::filesystem;
using page_test::DataOf;
using page_test::NewDoc;
using page_test::Pattern;
using page_test::ReadAll;

class HostTable : public ::testing::Test {
 protected:
  void SetUp() override { MemoryIOClear(); }
  void TearDown() override { MemoryIOClear(); }
  // A document on name, through the memory table with the slots that clear empties.
  DocHandle Document(const std::string& name, uint32_t openMode, void (*clear)(IOFns*)) {
    DocHandle doc = NewDoc(name);
    SetTagValue(Driver().Tags(doc), TAG_OPEN_MODE, openMode);
    IOFns table = MemoryIOTable();
    clear(&table);
    EXPECT_EQ(Driver().SetIO(doc, &table), 0) << "any table is taken";
    return doc;
  }
  std::vector<uint8_t> Stored(const std::string& name) {
    std::vector<uint8_t> bytes;
    return MemoryIOGet(name, &bytes) ? bytes : std::vector<uint8_t>{'-'};
  }
  TempDir dir_;
};

void ReadOnly(IOFns* t) {
  t->Create = nullptr;
  t->Write = nullptr;
  t->Delete = nullptr;
}

void WriteOnly(IOFns* t) {
  t->Open = nullptr;
  t->Read = nullptr;
  t->Seek = nullptr;
  t->Delete = nullptr;
}

TEST_F(HostTable, ReadOnlyTableReadsThePageAndMakesNoFile) {
  const std::string name = dir_.Path("host-page.cmp");
  const std::vector<uint8_t> image = CmpImage(640, 480, Pattern(20000));
  MemoryIOPut(name, image);
  DocHandle doc = Document(name, CMP_DEFAULT_OPEN_MODE, ReadOnly);
  ASSERT_EQ(Driver().Open(doc), 0);
  CmpPage* page = nullptr;
  ASSERT_EQ(Driver().PageOpen(doc, &page, 1, 0), 0);
  EXPECT_EQ(TagValue(Driver().Tags(page), TAG_IMAGE_WIDTH), 640u);
  int32_t last = 0;
  EXPECT_TRUE(ReadAll(page, 3000, &last) == DataOf(image));
  EXPECT_EQ(Driver().Close(doc), 0);
  EXPECT_EQ(doc.Free(), 0);
  EXPECT_FALSE(fs::exists(name)) << "no local file behind the host's back";
  EXPECT_EQ(Stored(name), image);
}

TEST_F(HostTable, WriteOnlyTableTakesEveryWriteAndMakesNoFile) {
  const std::string name = dir_.Path("host-new.cmp");
  DocHandle doc = Document(name, CMP_DEFAULT_OPEN_MODE, WriteOnly);
  ASSERT_EQ(Driver().Open(doc), 0) << "the open without Open falls back to Create";
  CmpPage* page = nullptr;
  ASSERT_EQ(Driver().PageOpen(doc, &page, 1, 1), 0);
  TagSetValue(TagListFind(Driver().Tags(page), TAG_IMAGE_WIDTH), 1728);
  TagSetValue(TagListFind(Driver().Tags(page), TAG_IMAGE_LENGTH), 2200);
  const std::vector<uint8_t> data = Pattern(300);
  EXPECT_EQ(Driver().PageWrite(page, data.data(), 100), 100);
  EXPECT_EQ(Driver().PageWrite(page, data.data() + 100, 200), 200);
  EXPECT_EQ(Driver().Close(doc), 0);
  EXPECT_EQ(doc.Free(), 0);
  EXPECT_FALSE(fs::exists(name)) << "no local file behind the host's back";
  std::vector<uint8_t> expected = ReadFileBytes(DataPath("page_header_1728x2200.hdr"));
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(Stored(name), expected);
}

// Each empty slot, reached by the step that calls it: the step fails with
// ERR_NO_MODULE_OP, the document's position stays, and the host's bytes are as they were.
TEST_F(HostTable, EachMissingSlotFailsWhereItIsCalled) {
  const std::vector<uint8_t> image = CmpImage(64, 32, Pattern(500));
  enum Step { DOC_OPEN, PAGE_WRITE, DOC_CLOSE };
  const struct {
    const char* slot;
    void (*clear)(IOFns*);
    uint32_t openMode;
    Step failing;
  } cases[] = {
      {"Open", [](IOFns* t) { t->Open = nullptr; }, 2, DOC_OPEN},
      {"Create", [](IOFns* t) { t->Create = nullptr; }, OPEN_CREATE | OPEN_NO_EXISTING, DOC_OPEN},
      {"Seek", [](IOFns* t) { t->Seek = nullptr; }, 2, DOC_OPEN},
      {"Read", [](IOFns* t) { t->Read = nullptr; }, 2, DOC_OPEN},
      {"Write", [](IOFns* t) { t->Write = nullptr; }, 2, PAGE_WRITE},
      {"Close", [](IOFns* t) { t->Close = nullptr; }, 2, DOC_CLOSE},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.slot);
    MemoryIOClear();
    const std::string name = dir_.Path("stored.cmp");
    MemoryIOPut(name, image);
    DocHandle doc = Document(name, row.openMode, row.clear);
    const int32_t opened = Driver().Open(doc);
    if (row.failing == DOC_OPEN) {
      EXPECT_EQ(opened, ERR_NO_MODULE_OP);
    } else {
      ASSERT_EQ(opened, 0);
      const int32_t position = doc->position;
      if (row.failing == PAGE_WRITE) {
        CmpPage* page = nullptr;
        ASSERT_EQ(Driver().PageOpen(doc, &page, 1, 1), 0);
        EXPECT_EQ(Driver().PageWrite(page, "abc", 3), -1);
        EXPECT_EQ(doc->position, position) << "the position is not lost";
      } else {
        EXPECT_EQ(Driver().Close(doc), ERR_NO_MODULE_OP);
        EXPECT_EQ(doc->fileHandle, -1) << "the handle is given up";
      }
    }
    EXPECT_EQ(Driver().Error(doc), ERR_NO_MODULE_OP);
    EXPECT_EQ(doc->position, 0);
    EXPECT_EQ(doc.Free(), 0);
    EXPECT_EQ(Stored(name), image) << "the host's bytes are untouched";
    EXPECT_FALSE(fs::exists(name));
  }
}

}  // namespace
