// to-pdf: one PDF page per input, each page's Group 4 data embedded unchanged but for
// the bit order (the CCITTFax filter reads most-significant bit first). Each page is
// read once, its bytes copied in blocks into the file while it is written.
#include <errno.h>
#include <string.h>

#include "fs.h"
#include "ocr_pages.h"
#include "output_file.h"
#include "pdf_image.h"
#include "pdf_writer.h"
#include "verify.h"
#include "viv_errors.h"

namespace {

// The output's failure after the writer refused a write.
Failure WriteFailure(const std::string& output, const PdfWriter& writer) {
  const int error = writer.Error();
  if (error == 0) return {output, "cannot write the PDF", ERR_WRITE};
  return {output, std::string("cannot write the PDF: ") + strerror(error),
          error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE};
}

}  // namespace

bool WritePdf(const DriverEntries& driver, const std::vector<std::string>& inputs,
              const std::string& output, const OutputOptions& options, std::vector<Failure>* failures) {
  Failure failure;
  PdfMetadata metadata;
  metadata.title = options.title;
  metadata.author = options.author;
  metadata.subject = options.subject;
  metadata.keywords = options.keywords;
  metadata.pdfa = options.pdfa;
  PdfFailure stamp;
  if (!PdfStampTime(&metadata.created, &stamp)) {
    failures->push_back({"SOURCE_DATE_EPOCH", stamp.message, ERR_INVALID_ARG});
    return false;
  }
  if (options.pdfa) {
    const std::pair<const char*, const std::string*> given[] = {
        {"--title", &metadata.title}, {"--author", &metadata.author}, {"--subject", &metadata.subject},
        {"--keywords", &metadata.keywords}};
    for (const auto& [option, text] : given) {
      if (PdfTextString(*text).size() > PDFA_LONGEST_STRING) {
        failures->push_back({option, "too long for PDF/A-1, whose strings hold 65535 bytes (32766 characters "
                                     "beyond ASCII)", ERR_INVALID_ARG});
        return false;
      }
    }
  }
  OutputFile file(output, options.folder);
  std::unique_ptr<PdfWriter> writer;
  std::unique_ptr<OcrDocument> ocr;
  if (options.ocr && (ocr = MakeOcrDocument(options, &failure)) == nullptr) {
    failures->push_back(failure);
    return false;
  }
  // The inputs whose pages the file holds, kept only for reading them back: a long
  // list of names is not held again for nothing.
  std::vector<std::string> written;
  for (const std::string& input : inputs) {
    std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, &failure);
    if (source == nullptr) {
      failures->push_back(failure);
      continue;
    }
    PdfPageSize size;
    std::string problem;
    if (!MeasurePdfPage(source->width, source->length, options.dpi, !options.pdfa, &size, &problem)) {
      failures->push_back({input, problem, ERR_INVALID_ARG});
      continue;
    }
    // A page whose text cannot be had is left out, as one that cannot be read.
    if (ocr != nullptr && !ocr->Recognise(driver, input, source->width, source->length, &failure)) {
      failures->push_back(failure);
      continue;
    }
    // The output is made only once there is a page for it.
    if (writer == nullptr) {
      if (!file.Create(&failure)) {
        failures->push_back(failure);
        return false;
      }
      writer = std::make_unique<PdfWriter>(file.Stream(), LastWriteError);
      writer->Id().Add(static_cast<uint64_t>(options.dpi));
      if (options.ocr) writer->Id().Add("ocr " + options.languages);
      if (!writer->Begin(metadata)) {
        failures->push_back(WriteFailure(output, *writer));
        return false;
      }
    }
    writer->Id().Add(input);
    writer->Id().Add(static_cast<uint64_t>(source->codedBytes));
    PdfPageExtras extras;
    uint32_t image = 0;
    if ((ocr != nullptr && !ocr->WriteTextLayer(writer.get(), size, &extras, &failure)) ||
        !WritePdfImage(writer.get(), source.get(), &image, &failure) ||
        !WritePdfPage(writer.get(), size, image, extras)) {
      // A page half written spoils the file: nothing is kept.
      if (failure.code != 0) {
        if (failure.subject.empty()) failure.subject = input;
        failures->push_back(failure);
      } else {
        failures->push_back(WriteFailure(output, *writer));
      }
      return false;
    }
    if (options.verify) written.push_back(input);
  }
  if (writer == nullptr) return false;
  failure = Failure();
  if ((ocr != nullptr && !ocr->Finish(writer.get(), &failure)) || !writer->Finish()) {
    failures->push_back(failure.code != 0 ? failure : WriteFailure(output, *writer));
    return false;
  }
  if (options.verify && !VerifyOutput(driver, OUTPUT_FORMATS[OUTPUT_PDF], file, written, false, failures)) return false;
  if (!file.Commit(&failure) || (ocr != nullptr && !ocr->CommitSidecar(&failure))) {
    failures->push_back(failure);
    return false;
  }
  return true;
}
