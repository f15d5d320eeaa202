// to-tiff: one Group 4 TIFF page per input, in input order, written by the tool's own
// TIFF writer from the coded bytes without decoding them: most-significant bit first
// (FillOrder 1), which every Baseline reader takes, or as they stand (FillOrder 2)
// when asked. Each page is read once, its bytes copied in blocks into the file.
#include <errno.h>
#include <string.h>

#include <filesystem>
#include <new>

#include "output_file.h"
#include "tiff_writer.h"
#include "verify.h"
#include "viv_errors.h"

namespace {

// The output's failure after the writer refused a write.
Failure WriteFailure(const std::string& output, const TiffWriter& writer) {
  const int error = writer.Error();
  if (error == ENOSPC) return {output, "cannot write the TIFF: the disk is full", ERR_DISK_FULL};
  if (error == EFBIG)
    return {output, "cannot write the TIFF: its pages pass the 4 GiB a classic TIFF holds", ERR_WRITE};
  if (error == 0) return {output, "cannot write the TIFF", ERR_WRITE};
  return {output, std::string("cannot write the TIFF: ") + strerror(error), ERR_WRITE};
}

// The most coded bytes input can hold: its size when it is a local file (a .CMP page's
// data is its file less the header), else the most a .CMP file may have.
uint64_t CodedBytesBound(const std::string& input) {
  const std::string local = LocalPath(input);
  std::error_code error;
  if (!local.empty()) {
    const uintmax_t size = std::filesystem::file_size(local, error);
    if (!error) return size;
  }
  return 0x7FFFFFFFu;
}

// Whether a file of the page just opened, of codedBytes, and of the pages of the
// inputs after it must be BigTIFF: classic TIFF's 32-bit offsets reach 4 GiB.
bool NeedsBigTiff(uint32_t codedBytes, const std::vector<std::string>& inputs, size_t next) {
  uint64_t bytes = TiffHeaderBytes(false) + TiffPageBytes(codedBytes, false);
  for (size_t i = next; i < inputs.size() && bytes <= CLASSIC_TIFF_LARGEST; ++i)
    bytes += TiffPageBytes(CodedBytesBound(inputs[i]), false);
  return bytes > CLASSIC_TIFF_LARGEST;
}

}  // namespace

bool WriteTiff(const DriverEntries& driver, const std::vector<std::string>& inputs,
               const std::string& output, const OutputOptions& options, std::vector<Failure>* failures) {
  OutputFile file(output, options.folder);
  std::unique_ptr<TiffWriter> writer;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK_SIZE]);
  if (block == nullptr) {
    failures->push_back({output, "no memory for the pages' blocks", ERR_NO_MEMORY});
    return false;
  }
  // The inputs whose pages the file holds, kept only for reading them back.
  std::vector<std::string> written;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    Failure failure;
    std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, options.keepFillOrder, &failure);
    if (source == nullptr) {
      failures->push_back(failure);
      continue;
    }
    // The output is made only once there is a page for it.
    if (writer == nullptr) {
      if (!file.Create(&failure)) {
        failures->push_back(failure);
        return false;
      }
      writer = std::make_unique<TiffWriter>(file.Stream(), NeedsBigTiff(source->codedBytes, inputs, i + 1));
    }
    TiffPageFields fields;
    fields.width = source->width;
    fields.length = source->length;
    fields.fillOrder = source->fillOrder;
    fields.dpi = options.dpi;
    fields.codedBytes = source->codedBytes;
    TiffWriter* tiff = writer.get();
    if (!tiff->BeginPage(fields) ||
        !CopyCodedBytes(source.get(), block.get(),
                        [tiff](const uint8_t* data, uint32_t size) { return tiff->StripBytes(data, size); },
                        &failure) ||
        !tiff->EndPage()) {
      // A page half written spoils the file: nothing is kept.
      AddSpoiledPage(failures, failure, input, WriteFailure(output, *writer));
      return false;
    }
    if (options.verify) written.push_back(input);
  }
  if (writer == nullptr) return false;
  if (!writer->Finish()) {
    failures->push_back(WriteFailure(output, *writer));
    return false;
  }
  if (options.verify && !VerifyOutput(driver, OUTPUT_FORMATS[OUTPUT_TIFF], file, written, options.keepFillOrder, failures))
    return false;
  Failure failure;
  if (!file.Commit(&failure)) {
    failures->push_back(failure);
    return false;
  }
  return true;
}
