// to-tiff: one Group 4 TIFF page per input, in input order, written by libtiff from
// the coded bytes without decoding them: most-significant bit first (FillOrder 1),
// which every Baseline reader takes, or as they stand (FillOrder 2) when asked.
#include "codec_handles.h"
#include "output_file.h"
#include "tiff_io.h"
#include "verify.h"
#include "viv_errors.h"
#include "viv_version.h"

namespace {

// Writes source as one Group 4 page of tiff: its tags, its strip streamed from the
// source, its directory. False with io->failure set.
bool WriteTiffPage(TIFF* tiff, TiffStream* io, PageSource* source, const OutputOptions& options) {
  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
  SetGroup4Page(tiff, source->width, source->length, source->fillOrder);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(options.dpi));
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(options.dpi));
  TIFFSetField(tiff, TIFFTAG_SOFTWARE, "cmptool " VIV_VERSION_STRING);
  if (!WriteStreamedStrip(tiff, io, source)) return false;
  if (!TIFFWriteDirectory(tiff)) return FailTiffWrite(io, "cannot write the TIFF");
  return true;
}

}  // namespace

bool WriteTiff(const DriverEntries& driver, const std::vector<std::string>& inputs,
               const std::string& output, const OutputOptions& options, std::vector<Failure>* failures) {
  OutputFile file(output, options.folder);
  TiffStream io;
  TiffHandle tiff;
  uint32_t pages = 0;
  // The inputs whose pages the file holds, kept only for reading them back.
  std::vector<std::string> written;
  for (const std::string& input : inputs) {
    Failure failure;
    std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, options.keepFillOrder, &failure);
    if (source == nullptr) {
      failures->push_back(failure);
      continue;
    }
    // The output is made only once there is a page for it.
    if (tiff == nullptr) {
      if (!file.Create(&failure)) {
        failures->push_back(failure);
        return false;
      }
      io.stream = file.Stream();
      // libtiff puts the first directory after the first strip, on a word boundary.
      io.firstDirectory = (8 + static_cast<uint64_t>(source->codedBytes) + 1) & ~static_cast<uint64_t>(1);
      tiff.reset(OpenTiffStream(&io, output.c_str(), "w"));
      if (tiff == nullptr) {
        failures->push_back({output, "cannot write the TIFF: " + TiffReason(), ERR_WRITE});
        return false;
      }
    }
    if (!WriteTiffPage(tiff.get(), &io, source.get(), options)) {
      // A page half written spoils the file: nothing is kept.
      if (io.failure.subject.empty()) io.failure.subject = output;
      failures->push_back(io.failure);
      return false;
    }
    ++pages;
    if (options.verify) written.push_back(input);
  }
  if (tiff == nullptr) return false;
  tiff.reset();  // the last directory written
  if (options.verify && !VerifyOutput(driver, OUTPUT_FORMATS[OUTPUT_TIFF], file, written, options.keepFillOrder, failures))
    return false;
  Failure failure;
  if (!file.Commit(&failure)) {
    failures->push_back(failure);
    return false;
  }
  return pages > 0;
}
