// The localization library stand-in: built-in English, then an installed catalog,
// with every copy bounded by the size it is given.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "standins/locale/loc_catalog.h"
#include "loclib.h"

namespace {

const char CAPTION[] = "Can't load file driver";
const char PHRASE[] = "is version %d.%d";

// The catalog outlives a test, so it is cleared on both sides: each test starts from built-in
// English whatever ran before it, and leaves nothing for the next.
class LocLib : public ::testing::Test {
 protected:
  void SetUp() override { LocClearCatalog(); }
  void TearDown() override { LocClearCatalog(); }
  // The array alternates English and translation, and the count is of pairs, not pointers: six
  // strings, 3. PHRASE is listed twice on purpose, so that a lookup shows which pair wins.
  void Install() {
    const char* pairs[] = {CAPTION, "Dateitreiber nicht geladen", PHRASE, "hat Version %d.%d",
                           PHRASE, "ist Version %d.%d"};
    LocSetCatalog(pairs, 3);
  }
};

TEST_F(LocLib, BuiltInEnglishIsItsOwnText) {
  uint32_t size = 0;
  EXPECT_EQ(LocMessageFind(CAPTION, &size), nullptr);
  // A miss still sets the size, to the English text with its terminator: 23 here, while
  // LocTextLength leaves the terminator out and gives 22.
  EXPECT_EQ(size, sizeof CAPTION);
  EXPECT_EQ(LocTextLength(CAPTION), sizeof CAPTION - 1);
  char buffer[64];
  // This compares pointers: without a translation the caller gets its own text back and must use
  // the result, not the buffer.
  EXPECT_EQ(LocTextGet(buffer, CAPTION, sizeof buffer), CAPTION);
  EXPECT_EQ(LocTextLength(""), 0u);
}

TEST_F(LocLib, CatalogGivesTranslationsAndTheLaterPairWins) {
  Install();
  uint32_t size = 0;
  const void* reference = LocMessageFind(PHRASE, &size);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(size, strlen("ist Version %d.%d") + 1);
  char copy[64];
  memset(copy, '#', sizeof copy);
  EXPECT_EQ(LocMessageCopy(copy, reference, size), copy);
  EXPECT_STREQ(copy, "ist Version %d.%d");
  // The size is 18, 17 characters and the terminator, so copy[18] is the first byte the copy must
  // leave alone.
  EXPECT_EQ(copy[size], '#');

  EXPECT_EQ(LocTextLength(CAPTION), strlen("Dateitreiber nicht geladen"));
  char buffer[64];
  EXPECT_EQ(LocTextGet(buffer, CAPTION, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "Dateitreiber nicht geladen");
  EXPECT_STREQ(LocTextGet(nullptr, CAPTION, 0), "Dateitreiber nicht geladen");

  const char other[] = "You may receive this warning for other file drivers also.";
  EXPECT_EQ(LocMessageFind(other, &size), nullptr);
  EXPECT_EQ(size, sizeof other);
}

TEST_F(LocLib, CopiesStopAtTheSizeGiven) {
  Install();
  uint32_t size = 0;
  const void* reference = LocMessageFind(CAPTION, &size);
  ASSERT_NE(reference, nullptr);
  struct Case {
    uint32_t size;
    // The size counts the terminator: 1 leaves room for it alone, 5 gives four letters, and 27 is
    // exactly the 26 letters and spaces plus the terminator.
    const char* expected;
  } cases[] = {{1, ""}, {5, "Date"}, {27, "Dateitreiber nicht geladen"}};
  for (const Case& c : cases) {
    char buffer[40];
    memset(buffer, '#', sizeof buffer);
    LocMessageCopy(buffer, reference, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.size;
    EXPECT_EQ(buffer[c.size], '#') << c.size;
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(LocTextGet(buffer, CAPTION, c.size), buffer);
    EXPECT_STREQ(buffer, c.expected) << c.size;
    EXPECT_EQ(buffer[c.size], '#') << c.size;
  }
}

TEST_F(LocLib, CatalogIsACopyAndClearingEndsIt) {
  std::string english = CAPTION, translated = "Eigene Kopie";
  const char* pairs[] = {english.c_str(), translated.c_str()};
  LocSetCatalog(pairs, 1);
  // Changing both strings after the call shows that neither the key nor the translation still
  // points into the caller's memory.
  english[0] = 'X';
  translated[0] = 'X';
  uint32_t size = 0;
  const void* reference = LocMessageFind(CAPTION, &size);
  ASSERT_NE(reference, nullptr);
  char buffer[32];
  EXPECT_STREQ(LocMessageCopy(buffer, reference, size), "Eigene Kopie");

  LocClearCatalog();
  EXPECT_EQ(LocMessageFind(CAPTION, &size), nullptr);
  EXPECT_EQ(size, sizeof CAPTION);
  memset(buffer, '#', sizeof buffer);
  EXPECT_STREQ(LocMessageCopy(buffer, reference, 13), "") << "a stale reference resolves to nothing";
}

TEST_F(LocLib, RefusedCatalogLeavesEnglish) {
  Install();
  const char* withNull[] = {CAPTION, nullptr};
  // Install comes first so that English afterwards proves a refused catalog also drops the one
  // before it.
  LocSetCatalog(withNull, 1);
  EXPECT_EQ(LocTextLength(CAPTION), sizeof CAPTION - 1);
  Install();
  std::string huge(LOC_TEXT_MAX_BYTES, 'x');
  const char* tooLong[] = {CAPTION, huge.c_str()};
  LocSetCatalog(tooLong, 1);
  EXPECT_EQ(LocTextLength(CAPTION), sizeof CAPTION - 1);
  LocSetCatalog(nullptr, 2);
  uint32_t size = 0;
  EXPECT_EQ(LocMessageFind(CAPTION, &size), nullptr);
}

}  // namespace
