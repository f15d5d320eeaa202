// Documents under "mem://" names: the driver hands them to the tevramn module found
// beside it, and a host reaches the same bytes through the module's own calls.
#include <gtest/gtest.h>

#include <string>

#include "client/mem_module.h"
#include "support/page_support.h"
#include "support/driver_host.h"

namespace {

const MemModuleCalls& Mem() { return MemModule(); }

using page_test::Pattern;

TEST(MemDocument, ReadsWhatTheHostPutUnderTheName) {
  const DriverHost& host = Driver();
  const std::vector<uint8_t> data = Pattern(10000);
  const std::vector<uint8_t> image = CmpImage(640, 480, data);
  ASSERT_EQ(Mem().put("mem://page", image.data(), static_cast<uint32_t>(image.size())), 0);
  for (const char* name : {"mem://page", "mem:\\\\page", "mem:/\\page"}) {
    DocHandle doc;
    ASSERT_EQ(host.New(doc.Out()), 0);
    SetTagText(host.Tags(doc), TAG_FILE_NAME, name);
    ASSERT_EQ(host.Open(doc), 0) << name;
    EXPECT_EQ(host.PageCount(doc), 1);
    CmpPage* page = nullptr;
    ASSERT_EQ(host.PageOpen(doc, &page, 1, 0), 0);
    EXPECT_EQ(TagValue(host.Tags(page), TAG_IMAGE_WIDTH), 640u);
    EXPECT_EQ(TagValue(host.Tags(page), TAG_IMAGE_LENGTH), 480u);
    std::vector<uint8_t> got(data.size() + 10);
    EXPECT_EQ(host.PageRead(page, got.data(), static_cast<uint32_t>(got.size())),
              static_cast<int32_t>(data.size()));
    got.resize(data.size());
    EXPECT_EQ(got, data) << name;
    EXPECT_EQ(doc.Free(), 0);
  }
  EXPECT_EQ(Mem().remove("mem://page"), 0) << "every handle on it was closed";
}

TEST(MemDocument, WritesACalsPageTheHostCanTakeBack) {
  const DriverHost& host = Driver();
  const std::vector<uint8_t> data = Pattern(300);
  DocHandle doc;
  ASSERT_EQ(host.New(doc.Out()), 0);
  SetTagText(host.Tags(doc), TAG_FILE_NAME, "mem://written");
  SetTagValue(host.Tags(doc), TAG_OPEN_MODE, OPEN_CREATE | OPEN_NO_EXISTING);
  ASSERT_EQ(host.Open(doc), 0);
  EXPECT_EQ(host.PageCount(doc), 0);
  CmpPage* page = nullptr;
  ASSERT_EQ(host.PageOpen(doc, &page, 1, 1), 0);
  SetTagValue(host.Tags(page), TAG_IMAGE_WIDTH, 1728);
  SetTagValue(host.Tags(page), TAG_IMAGE_LENGTH, 2200);
  EXPECT_EQ(host.PageWrite(page, data.data(), 100), 100);
  EXPECT_EQ(host.PageWrite(page, data.data() + 100, 200), 200);
  EXPECT_EQ(host.PageClose(page), 0);
  EXPECT_EQ(host.PageCount(doc), 1);
  EXPECT_EQ(doc.Free(), 0);

  std::vector<uint8_t> file(4096);
  uint32_t size = 0;
  ASSERT_EQ(Mem().get("mem://written", file.data(), static_cast<uint32_t>(file.size()), &size), 0);
  ASSERT_EQ(size, 2048u + 300u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 14), "srcdocid: NONE");
  EXPECT_EQ(std::string(file.begin() + 1024, file.begin() + 1046), "rpelcnt: 001728,002200");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 2048));
  EXPECT_EQ(Mem().remove("mem://written"), 0);
}

// A failed open of an existing memory file falls back to a create that must find no
// file there: the module is never told of the create-new bit, so the driver's own
// Create finds the name taken by opening it, and the bytes stay.
TEST(MemDocument, AFailedOpenNeverEmptiesTheFile) {
  const DriverHost& host = Driver();
  const std::vector<uint8_t> image = CmpImage(64, 32, Pattern(500));
  ASSERT_EQ(Mem().put("mem://kept", image.data(), static_cast<uint32_t>(image.size())), 0);
  DocHandle doc;
  ASSERT_EQ(host.New(doc.Out()), 0);
  SetTagText(host.Tags(doc), TAG_FILE_NAME, "mem://kept");
  FaultReset();
  FaultFailAllocation(2);  // the read buffer, then the open's file record
  EXPECT_EQ(host.Open(doc), ERR_CREATE);
  FaultReset();
  EXPECT_EQ(doc.Free(), 0);
  std::vector<uint8_t> back(image.size() + 8);
  uint32_t size = 0;
  ASSERT_EQ(Mem().get("mem://kept", back.data(), static_cast<uint32_t>(back.size()), &size), 0);
  back.resize(size);
  EXPECT_EQ(back, image);
  EXPECT_EQ(Mem().remove("mem://kept"), 0);
}

TEST(MemDocument, MissingNameFailsToOpen) {
  const DriverHost& host = Driver();
  DocHandle doc;
  ASSERT_EQ(host.New(doc.Out()), 0);
  SetTagText(host.Tags(doc), TAG_FILE_NAME, "mem://nothing-here");
  SetTagValue(host.Tags(doc), TAG_OPEN_MODE, 2);
  EXPECT_EQ(host.Open(doc), ERR_OPEN) << "the module's own code is not passed on";
  EXPECT_EQ(doc.Free(), 0);
}

}  // namespace
