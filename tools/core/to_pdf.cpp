// to-pdf: one PDF page per input, each page's Group 4 data embedded unchanged but for
// the bit order (the CCITTFax filter reads most-significant bit first). Each page is
// read once, its bytes copied in blocks into the file while it is written. With
// --ocr, pages are recognised on several jobs at once, and written in their order as
// their text comes.
#include <errno.h>
#include <string.h>

#include <vector>

#include "fs.h"
#include "memory_limit.h"
#include "ocr_pages.h"
#include "ordered_jobs.h"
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

// What a page is known by before it is written: its size, and with --ocr its text.
struct PreparedPage {
  Failure failure;  // its code nonzero when the page is left out
  uint32_t width = 0;
  uint32_t length = 0;
  PdfPageSize size;
  OcrPageText text;
};

// Opens input's page and measures it; with ocr, recognises its text too. source, when
// given, keeps the open page for writing.
void PreparePage(const DriverEntries& driver, const std::string& input, const OutputOptions& options,
                 const OcrDocument* ocr, PreparedPage* page, std::unique_ptr<PageSource>* source) {
  std::unique_ptr<PageSource> opened = OpenCmpPage(driver, input, false, &page->failure);
  if (opened == nullptr) return;
  page->width = opened->width;
  page->length = opened->length;
  std::string problem;
  if (!MeasurePdfPage(page->width, page->length, options.dpi, !options.pdfa, &page->size, &problem)) {
    page->failure = {input, problem, ERR_INVALID_ARG};
    return;
  }
  // A page whose text cannot be had is left out, as one that cannot be read.
  if (ocr != nullptr &&
      !ocr->Recognise(driver, input, page->width, page->length, page->size, &page->text, &page->failure))
    return;
  if (source != nullptr) *source = std::move(opened);
}

// Jobs that recognise pages at once: no more than asked, than there are pages, or than
// the memory available holds.
uint32_t RecognitionJobs(const OutputOptions& options, size_t pages) {
  if (!options.ocr || pages < 2 || options.jobs <= 1) return 1;
  return RecognitionJobsTheMemoryAllows(options.jobs < pages ? options.jobs : static_cast<uint32_t>(pages),
                                        options.ocrPixels);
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
  // Writes input's prepared page, source open on it; false when the output is spoilt.
  auto write = [&](const std::string& input, const PreparedPage& page, PageSource* source) {
    // The output is made only once there is a page for it.
    if (writer == nullptr) {
      if (!file.Create(&failure)) {
        failures->push_back(failure);
        return false;
      }
      writer = std::make_unique<PdfWriter>(file.Stream());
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
    if ((ocr != nullptr && !ocr->WriteTextLayer(writer.get(), page.text, &extras, &failure)) ||
        !WritePdfImage(writer.get(), source, &image, &failure) ||
        !WritePdfPage(writer.get(), page.size, image, extras)) {
      // A page half written spoils the file: nothing is kept.
      AddSpoiledPage(failures, failure, input, WriteFailure(output, *writer));
      return false;
    }
    if (options.verify) written.push_back(input);
    return true;
  };

  const uint32_t jobs = RecognitionJobs(options, inputs.size());
  if (jobs == 1) {
    // One page after another, each opened once (twice with --ocr: decoded, then copied).
    for (const std::string& input : inputs) {
      PreparedPage page;
      std::unique_ptr<PageSource> source;
      PreparePage(driver, input, options, ocr.get(), &page, &source);
      if (page.failure.code != 0) {
        failures->push_back(page.failure);
        continue;
      }
      if (!write(input, page, source.get())) return false;
    }
  } else {
    // Pages recognised on several jobs, a few ahead of the one being written; each is
    // opened again to be copied, once its text is there.
    if (!ocr->PrepareJobs(jobs, &failure)) {
      failures->push_back(failure);
      return false;
    }
    const size_t ahead = 2 * static_cast<size_t>(jobs);
    std::vector<PreparedPage> prepared(ahead);
    const bool whole = RunInOrder(
        inputs.size(), jobs, ahead,
        [&](size_t i) { PreparePage(driver, inputs[i], options, ocr.get(), &prepared[i % ahead], nullptr); },
        [&](size_t i) {
          PreparedPage page = std::move(prepared[i % ahead]);
          prepared[i % ahead] = PreparedPage();
          if (page.failure.code == 0) {
            std::unique_ptr<PageSource> source = OpenCmpPage(driver, inputs[i], false, &page.failure);
            if (source != nullptr && (source->width != page.width || source->length != page.length))
              Fail(&page.failure, inputs[i], ERR_BAD_FORMAT, "the page changed while it was read");
            else if (source != nullptr)
              return write(inputs[i], page, source.get());
          }
          failures->push_back(page.failure);
          return true;
        });
    if (!whole) return false;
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
