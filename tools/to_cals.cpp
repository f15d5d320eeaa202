// to-cals: a page written through the driver's own write path, which puts the CALS
// Type 1 header before the coded bytes; the bytes go most-significant-bit first, as
// CALS readers take them.
#include "client/document.h"
#include "output_file.h"
#include "tool.h"

bool WriteCals(const DriverEntries& driver, const std::string& input, const std::string& output,
               Failure* failure) {
  std::unique_ptr<PageSource> source = OpenAnyPage(driver, input, failure);
  if (source == nullptr) return false;
  OutputFile file(output);
  if (!file.Create(failure)) return false;
  fclose(file.TakeStream());  // the driver writes the file itself, under the temporary name

  DriverDocument page(driver);
  int32_t result = page.OpenWrite(file.TempPath().c_str());
  if (result == 0) result = page.SetPageValue(TAG_IMAGE_WIDTH, TYPE_LONG, source->width);
  if (result == 0) result = page.SetPageValue(TAG_IMAGE_LENGTH, TYPE_LONG, source->length);
  if (result == 0) result = page.SetPageValue(TAG_ORIENTATION, TYPE_SHORT, source->orientation);
  if (result != 0) return Fail(failure, output, result);

  uint8_t block[BLOCK_SIZE];
  uint32_t written = 0;
  for (;;) {
    uint32_t got = 0;
    if (!source->Next(block, sizeof block, &got, failure)) return false;
    if (got == 0 && written != 0) break;
    // The first write, even of no bytes, puts the header in place.
    result = page.Write(block, got);
    if (result != 0) return Fail(failure, output, result);
    written += got;
    if (got == 0) break;
  }
  page.Close();
  return file.Commit(failure);
}
