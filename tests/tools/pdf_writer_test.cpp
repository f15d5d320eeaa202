// The writer's object interface as a text layer would use it: a font written as
// objects of its own, a page carrying extra content and resources; and the misuses
// it refuses instead of writing a damaged file. Natively qpdf judges the file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pdf_image.h"
#include "pdf_writer.h"
#include "support/driver_host.h"

namespace {

// A page's bytes from memory, in blocks of at most step bytes.
class MemoryPage : public PageSource {
 public:
  MemoryPage(std::vector<uint8_t> bytes, uint32_t step) : bytes_(std::move(bytes)), step_(step) {
    width = 16;
    length = 2;
    codedBytes = static_cast<uint32_t>(bytes_.size());
  }
  bool Next(uint8_t* buffer, uint32_t capacity, uint32_t* got, Failure*) override {
    const size_t left = bytes_.size() - at_;
    *got = static_cast<uint32_t>(std::min<size_t>({left, capacity, step_}));
    memcpy(buffer, bytes_.data() + at_, *got);
    at_ += *got;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t step_;
  size_t at_ = 0;
};

// Group 4 of a 16 x 2 white page: a V0 code for each row, then EOFB.
const std::vector<uint8_t> WHITE_PAGE = {0xC0, 0x04, 0x00, 0x40};

#if !defined(_WIN32)
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  pclose(pipe);
  return text;
}
#endif

}  // namespace

TEST(PdfWriter, PageWithExtraContentAndFontObjects) {
  TempDir dir;
  const std::string path = dir.Path("layer.pdf");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  PdfWriter writer(file);
  PdfMetadata metadata;
  ASSERT_TRUE(writer.Begin(metadata));
  MemoryPage page(WHITE_PAGE, 1);  // a byte at a time: the copy joins blocks
  uint32_t image = 0;
  Failure failure;
  ASSERT_TRUE(WritePdfImage(&writer, &page, &image, &failure)) << failure.message;
  // A font as a layer writes it: reserved, referred to, then written.
  const uint32_t font = writer.Reserve();
  ASSERT_TRUE(writer.WriteObject(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  PdfPageSize size;
  std::string problem;
  ASSERT_TRUE(MeasurePdfPage(16, 2, 1, true, &size, &problem)) << problem;
  PdfPageExtras extras;
  extras.content = "BT 3 Tr /F0 1 Tf 0 0 Td (text) Tj ET\n";
  extras.resources = "/Font << /F0 " + std::to_string(font) + " 0 R >>";
  ASSERT_TRUE(WritePdfPage(&writer, size, image, extras));
  ASSERT_TRUE(writer.Finish());
  ASSERT_EQ(fclose(file), 0);

  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("stream\n" + std::string(WHITE_PAGE.begin(), WHITE_PAGE.end()) + "\nendstream"),
            std::string::npos);
  EXPECT_NE(text.find("/Im0 Do Q\nBT 3 Tr"), std::string::npos);
#if !defined(_WIN32)
  EXPECT_NE(Output("qpdf --check '" + path + "' 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
  EXPECT_NE(Output("pdftotext '" + path + "' - 2>&1").find("text"), std::string::npos);
#endif
}

TEST(PdfWriter, RefusesWhatWouldDamageTheFile) {
  TempDir dir;
  const std::string path = dir.Path("refused.pdf");
  struct Case {
    const char* what;
    bool (*misuse)(PdfWriter* writer);
  } cases[] = {
      {"a stream longer than its /Length",
       [](PdfWriter* w) { return w->BeginStream(w->Reserve(), "", 2) && w->StreamBytes("abc", 3); }},
      {"a stream shorter than its /Length",
       [](PdfWriter* w) { return w->BeginStream(w->Reserve(), "", 4) && w->StreamBytes("abc", 3) && w->EndStream(); }},
      {"an object written twice", [](PdfWriter* w) {
         const uint32_t n = w->Reserve();
         return w->WriteObject(n, "1") && w->WriteObject(n, "2");
       }},
      {"an object begun inside another",
       [](PdfWriter* w) { return w->BeginObject(w->Reserve()) && w->BeginObject(w->Reserve()); }},
      {"an object never reserved", [](PdfWriter* w) { return w->WriteObject(999, "1"); }},
      {"a reserved object never written", [](PdfWriter* w) { return w->Reserve() != 0 && w->Finish(); }},
  };
  for (const Case& c : cases) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    PdfWriter writer(file);
    ASSERT_TRUE(writer.Begin(PdfMetadata()));
    EXPECT_FALSE(c.misuse(&writer)) << c.what;
    EXPECT_FALSE(writer.Finish()) << c.what << ": the writer goes on after refusing";
    EXPECT_EQ(writer.Error(), 0) << c.what;
    fclose(file);
  }
}
