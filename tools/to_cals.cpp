// to-cals: a page written through the driver's own write path, which puts the CALS
// Type 1 header before the coded bytes; the bytes go most-significant-bit first, as
// CALS readers take them. The driver writes the output through the descriptor that
// made its temporary file.
#include <memory>
#include <new>

#include "client/document.h"
#include "descriptor_io.h"
#include "hashing_io.h"
#include "output_file.h"
#include "verify.h"
#include "viv_errors.h"
#include "tool.h"

namespace {

enum : uint32_t { CALS_WRITE_SIZE = 4 * BLOCK_SIZE };

bool WriteCalsPage(const DriverEntries& driver, const std::string& input, const std::string& output,
                   const OutputOptions& options, Failure* failure) {
  std::unique_ptr<PageSource> source = OpenAnyPage(driver, input, failure);
  if (source == nullptr) return false;
  OutputFile file(output, options.folder);
  if (!file.Create(failure)) return false;
  // The driver writes through the descriptor that made the temporary file: the name
  // is never opened again, so nothing swapped in there is written.
  const DescriptorLoan loan(file.Descriptor());
  DriverDocument page(driver);
  page.UseIO(HashedOutputIO(DescriptorIOTable()));
  int32_t result = page.OpenWrite(loan.Name().c_str());
  if (result == 0) result = page.SetPageValue(TAG_IMAGE_WIDTH, TYPE_LONG, source->width);
  if (result == 0) result = page.SetPageValue(TAG_IMAGE_LENGTH, TYPE_LONG, source->length);
  if (result == 0) result = page.SetPageValue(TAG_ORIENTATION, TYPE_SHORT, source->orientation);
  if (result != 0) return Fail(failure, output, result);

  // The page goes to the driver in writes of a few blocks, each filled from as many
  // reads as it takes: fewer, larger writes of the file.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[CALS_WRITE_SIZE]);
  if (block == nullptr) return Fail(failure, output, ERR_NO_MEMORY);
  uint32_t written = 0;
  bool ended = false;
  while (!ended) {
    uint32_t filled = 0;
    while (filled < CALS_WRITE_SIZE) {
      uint32_t got = 0;
      if (!source->Next(block.get() + filled, CALS_WRITE_SIZE - filled, &got, failure)) return false;
      if (got == 0) {
        ended = true;
        break;
      }
      filled += got;
    }
    // The first write, even of no bytes, puts the header in place.
    if (filled == 0 && written != 0) break;
    result = page.Write(block.get(), filled);
    if (result == ERR_DISK_FULL) return Fail(failure, output, result, "cannot write the output: the disk is full");
    if (result != 0) return Fail(failure, output, result);
    written += filled;
  }
  page.Close();
  source.reset();
  if (options.verify) {
    std::vector<Failure> failures;
    if (!VerifyOutput(driver, OUTPUT_CALS, file, {input}, false, &failures)) {
      *failure = failures.front();
      return false;
    }
  }
  return file.Commit(failure);
}

}  // namespace

bool WriteCals(const DriverEntries& driver, const std::vector<std::string>& inputs, const std::string& output,
               const OutputOptions& options, std::vector<Failure>* failures) {
  Failure failure;
  if (WriteCalsPage(driver, inputs.at(0), output, options, &failure)) return true;
  failures->push_back(failure);
  return false;
}
