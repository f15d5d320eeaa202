// The warning's composition with a tag library the gate refuses: translations from the
// localization library, texts that are never read as formats, the limits of the
// version phrase and of the message, and scratch storage that cannot be had.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "gate_expect.h"
#include "standins/locale/loc_catalog.h"
#include "support/driver_host.h"
#include "support/faults.h"

namespace {

const char TEXT_NO_VERSION[] = "has no version information";
const char TEXT_IS_VERSION[] = "is version %d.%d";
const char TEXT_CANNOT_LOAD[] = "Couldn't load file driver for %s files.";
const char TEXT_REQUIRES[] = "It requires a RERUZUR library of version %d.%d or newer.";
const char TEXT_LOADED[] = "The loaded version of RERUZUR %s.";
const char TEXT_OTHERS[] = "You may receive this warning for other file drivers also.";

int32_t FormatName() {
  char name[64];
  uint32_t value = 0;
  return Driver().Entry<VivEreGetFormatNameFn>(SLOT_GET_FORMAT_NAME)(0, 0, 0, name, &value);
}

class GateMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    variant_ = CurrentVariant();
    ASSERT_NE(variant_, nullptr);
    ASSERT_TRUE(variant_->fails) << "these cases need a library the gate refuses";
    LocClearCatalog();
    FormatName();  // the version is read before the cases count anything
    FaultReset();
  }
  void TearDown() override { LocClearCatalog(); }

  static void Install(const std::vector<std::string>& pairs) {
    std::vector<const char*> texts;
    for (const std::string& text : pairs) texts.push_back(text.c_str());
    LocSetCatalog(texts.data(), static_cast<uint32_t>(texts.size() / 2));
  }
  bool NoVersion() const { return variant_->major == 0 && variant_->minor == 0; }
  // The variant's version phrase as the text for it (translated or not) gives it.
  std::string Phrase(const std::string& isVersion, const std::string& noVersion) const {
    if (NoVersion()) return noVersion;
    const std::string pair = std::to_string(variant_->major) + "." + std::to_string(variant_->minor);
    return isVersion.substr(0, isVersion.find("%d.%d")) + pair +
           isVersion.substr(isVersion.find("%d.%d") + 5);
  }
  // The one warning shown since the last reset.
  std::string Shown() const {
    EXPECT_EQ(FaultBoxesShown(), 1u);
    return FaultLastBox() != nullptr ? FaultLastBox()->text : "";
  }

  const GateVariant* variant_ = nullptr;
};

// Texts that take arguments are formats; the others, the caption and every argument
// (the display name, the version phrase) are shown as they stand, '%' and all. A
// placeholder without an argument of its kind stays as it is.
TEST_F(GateMessage, TranslationsAreShownAndOnlyTextsWithArgumentsAreFormats) {
  Install({GATE_NAME, "DEVAZIZ-Dateien 100%s",
           TEXT_IS_VERSION, "ist Version %d.%d",
           TEXT_NO_VERSION, "hat keine %s Version %d",
           TEXT_CANNOT_LOAD, "Dateitreiber fuer %s fehlt.",
           TEXT_REQUIRES, "Er braucht RERUZUR %s%d.%d oder neuer.",
           TEXT_LOADED, "Geladen ist RERUZUR %s.",
           TEXT_OTHERS, "Auch andere Treiber warnen %s %d %%.",
           GATE_CAPTION, "Treiber %s fehlt"});
  EXPECT_EQ(FormatName(), ERR_LIBRARY_VERSION);
  const std::string expected = "Dateitreiber fuer DEVAZIZ-Dateien 100%s fehlt.\n"
                               "Er braucht RERUZUR %s51.180 oder neuer.\n"
                               "Geladen ist RERUZUR " +
                               Phrase("ist Version %d.%d", "hat keine %s Version %d") +
                               ".\n"
                               "Auch andere Treiber warnen %s %d %%.";
  EXPECT_EQ(Shown(), expected);
  EXPECT_STREQ(FaultLastBox()->caption, "Treiber %s fehlt");
}

// A 300-character display name and long translations: the version phrase stops at 39
// characters and the message at 259, each with its zero after them.
TEST_F(GateMessage, LongNameAndTranslationsAreCutAtTheLimits) {
  const std::string longName = "Format " + std::string(293, 'n');
  const std::string longIsVersion = "ist die Version %d.%d" + std::string(40, 'v');
  const std::string longNoVersion = "hat keine Versionsangabe" + std::string(40, 'w');
  const std::string fullPhrase = Phrase(longIsVersion, longNoVersion);
  const struct {
    const char* what;
    std::vector<std::string> catalog;
    std::string expected;
  } cases[] = {
      {"long phrase", {TEXT_IS_VERSION, longIsVersion, TEXT_NO_VERSION, longNoVersion},
       GateWarning(GATE_NAME, fullPhrase.substr(0, 39))},
      {"300-character name", {GATE_NAME, longName},
       GateWarning(longName, Phrase(TEXT_IS_VERSION, TEXT_NO_VERSION)).substr(0, 259)},
  };
  const int32_t blocks = FaultLiveBlocks();
  for (const auto& row : cases) {
    FaultReset();
    Install(row.catalog);
    EXPECT_EQ(FormatName(), ERR_LIBRARY_VERSION) << row.what;
    EXPECT_EQ(Shown(), row.expected) << row.what;
    EXPECT_EQ(FaultLiveBlocks(), blocks) << row.what << ": scratch blocks are given back";
  }
  EXPECT_EQ(strlen(FaultLastBox()->text), 259u);
}

// A translation too long for the local scratch bytes needs a memory block; when that
// cannot be had, the built-in English text stands in for it.
TEST_F(GateMessage, ScratchThatCannotBeHadGivesTheEnglishText) {
  const std::string longCannotLoad = "Dateitreiber fuer %s fehlt" + std::string(300, '!');
  Install({TEXT_CANNOT_LOAD, longCannotLoad, TEXT_REQUIRES, "Er braucht RERUZUR %d.%d."});
  const int32_t blocks = FaultLiveBlocks();
  FaultFailAllocation(1);
  EXPECT_EQ(FormatName(), ERR_LIBRARY_VERSION);
  EXPECT_EQ(FaultAllocationCalls(), 1u);
  std::string expected = GateWarning(GATE_NAME, Phrase(TEXT_IS_VERSION, TEXT_NO_VERSION));
  const std::string english = "It requires a RERUZUR library of version 51.180 or newer.";
  expected.replace(expected.find(english), english.size(), "Er braucht RERUZUR 51.180.");
  EXPECT_EQ(Shown(), expected);
  EXPECT_EQ(FaultLiveBlocks(), blocks);
}

}  // namespace
