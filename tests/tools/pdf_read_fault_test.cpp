// A page whose read fails while its bytes are copied into the PDF: the output being
// written is dropped, an existing file of the output's name stays as it was, and the
// failure names the page. The driver's reads are made to fail through the fault
// hooks, at several places inside the page's data.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/driver_host.h"
#include "support/faults.h"
#include "output_formats.h"
#include "tool.h"

namespace {

size_t FilesIn(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

}  // namespace

TEST(PdfOutput, ReadFailingInsideAPageLeavesNoFileAndReplacesNone) {
  TempDir dir;
  const std::string big = dir.Path("big.cmp");
  // Any bytes stand for coded data: nothing decodes them. 200 KiB: many reads.
  WriteFileBytes(big, CmpImage(2000, 2000, NoiseBytes(200000, 7)));
  const std::vector<std::string> inputs = {DataPath("page_shapes.cmp"), big};

  // The driver's reads of a whole run, so that faults land inside the last page.
  FaultReset();
  std::vector<Failure> failures;
  ASSERT_TRUE(WritePdf(Driver(), inputs, dir.Path("whole.pdf"), OutputOptions(), &failures));
  ASSERT_TRUE(failures.empty());
  const uint32_t reads = FaultFileOpCalls(FAULT_READ);
  ASSERT_GT(reads, 10u);

  const std::string kept = dir.Path("kept.pdf");
  const std::vector<uint8_t> older = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r'};
  WriteFileBytes(kept, older);
  for (uint32_t nth : {reads - 8, reads - 1}) {
    FaultReset();
    FaultFailFileOp(FAULT_READ, nth, 30);  // ERROR_READ_FAULT
    failures.clear();
    EXPECT_FALSE(WritePdf(Driver(), inputs, kept, OutputOptions(), &failures)) << nth;
    FaultReset();
    ASSERT_EQ(failures.size(), 1u) << nth;
    EXPECT_EQ(failures[0].subject, big);
    EXPECT_NE(failures[0].code, 0);
    EXPECT_EQ(ReadFileBytes(kept), older);
    EXPECT_EQ(FilesIn(dir.Path("")), 3u) << "a temporary file is left";  // big.cmp, whole.pdf, kept.pdf
  }
}
