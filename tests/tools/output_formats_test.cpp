// The format table: every format that a command writes can be read back by --verify.
#include <gtest/gtest.h>

#include "output_formats.h"

TEST(OutputFormats, EveryWrittenFormatHasItsReadBack) {
  EXPECT_TRUE(EveryWrittenFormatVerifiable());
  for (const OutputFormatRow& row : OUTPUT_FORMATS) {
    if (row.write != nullptr) {
      EXPECT_TRUE(row.Verifiable()) << row.name;
    }
  }
}
