// to-cals: a page written through the driver's own write path, which puts the CALS
// Type 1 header before the coded bytes; the bytes go most-significant-bit first, as
// CALS readers take them. The driver writes the output through the descriptor that
// made its temporary file. The driver leaves the header's density record empty, which
// some readers refuse, so the resolution is written there before the file is put in
// place, unless the driver's header is to be kept as it stands.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "client/document.h"
#include "descriptor_io.h"
#include "hashing_io.h"
#include "job.h"
#include "output_file.h"
#include "verify.h"
#include "viv_errors.h"
#include "tool.h"

namespace {

enum : uint32_t { CALS_WRITE_SIZE = 4 * BLOCK_SIZE };

// "rdensty: NNNN" over the blank record the driver wrote, through the output's own
// stream (the driver wrote past it, through the descriptor, so nothing is buffered).
bool WriteCalsDensity(const OutputFile& file, uint32_t dpi, Failure* failure) {
  char record[CALS_RECORD_SIZE];
  FILE* stream = file.Stream();
  if (fseek(stream, CALS_DENSITY_OFFSET, SEEK_SET) != 0 ||
      fread(record, 1, CALS_RECORD_SIZE, stream) != CALS_RECORD_SIZE)
    return Fail(failure, file.FinalPath(), ERR_READ, "cannot read the CALS header back");
  for (uint32_t i = 0; i < CALS_RECORD_SIZE; ++i)
    if (record[i] != ' ')
      return Fail(failure, file.FinalPath(), ERR_BAD_FORMAT, "the driver's CALS header holds a density record already");
  CalsDensityRecord(dpi, record);
  if (fseek(stream, CALS_DENSITY_OFFSET, SEEK_SET) != 0 ||
      fwrite(record, 1, CALS_RECORD_SIZE, stream) != CALS_RECORD_SIZE || fflush(stream) != 0)
    return Fail(failure, file.FinalPath(), ERR_WRITE, "cannot write the CALS density record");
  // The output's digest was taken as the driver wrote; the record changes what it
  // passed, so the digest is taken again from the file.
  if (JobRecord* job = ActiveJob()) job->output.Pass(CALS_DENSITY_OFFSET, record, CALS_RECORD_SIZE);
  return true;
}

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
  const uint32_t density = options.keepHeader ? 0 : options.dpi;
  if (density != 0 && !WriteCalsDensity(file, density, failure)) return false;
  if (options.verify) {
    std::vector<Failure> failures;
    if (!VerifyCalsDensity(file, density, failure)) return false;
    if (!VerifyOutput(driver, OUTPUT_FORMATS[OUTPUT_CALS], file, {input}, false, &failures)) {
      *failure = failures.front();
      return false;
    }
  }
  return file.Commit(failure);
}

}  // namespace

void CalsDensityRecord(uint32_t dpi, char record[CALS_RECORD_SIZE]) {
  memset(record, ' ', CALS_RECORD_SIZE);
  if (dpi == 0) return;
  memcpy(record, "rdensty: ", 9);
  for (int i = 3; i >= 0; --i, dpi /= 10) record[9 + i] = static_cast<char>('0' + dpi % 10);
}

bool WriteCals(const DriverEntries& driver, const std::vector<std::string>& inputs, const std::string& output,
               const OutputOptions& options, std::vector<Failure>* failures) {
  Failure failure;
  if (WriteCalsPage(driver, inputs.at(0), output, options, &failure)) return true;
  failures->push_back(failure);
  return false;
}
