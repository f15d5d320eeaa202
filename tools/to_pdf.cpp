// to-pdf: one PDF page per input, each page's Group 4 data embedded unchanged but for
// the bit order (the CCITTFax filter reads most-significant bit first). The PDF is
// made by the writer module (libqpdf), loaded here only when a PDF is asked for; the
// pages are read again, block by block, while it writes.
#include <mutex>

#include "output_file.h"
#include "pdf_module.h"
#include "verify.h"
#include "viv_errors.h"
#include "viv_win.h"

namespace {

// The pages as the writer's calls reach them.
struct PdfPages {
  const DriverEntries* driver;
  std::vector<std::string> inputs;
  std::vector<uint32_t> sizes;
  std::unique_ptr<PageSource> open;
  Failure failure;
};

int32_t OpenPage(void* context, uint32_t index) {
  PdfPages* pages = static_cast<PdfPages*>(context);
  pages->open = OpenCmpPage(*pages->driver, pages->inputs[index], false, &pages->failure);
  if (pages->open == nullptr) return pages->failure.code;
  if (pages->open->width != pages->sizes[2 * index] || pages->open->length != pages->sizes[2 * index + 1]) {
    Fail(&pages->failure, pages->inputs[index], ERR_BAD_FORMAT, "the page changed while the PDF was written");
    return ERR_BAD_FORMAT;
  }
  return 0;
}

int32_t NextBytes(void* context, uint32_t, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
  PdfPages* pages = static_cast<PdfPages*>(context);
  return pages->open->Next(buffer, capacity, got, &pages->failure) ? 0 : pages->failure.code;
}

void ClosePage(void* context, uint32_t) { static_cast<PdfPages*>(context)->open.reset(); }

// The writer's entry, from the module beside the program, loaded once for all the
// jobs of the process and kept until it ends.
PdfWriteFn Writer(Failure* failure) {
  static std::once_flag once;
  static PdfWriteFn write = nullptr;
  std::call_once(once, [] {
    HMODULE module = LoadLibraryA(PDF_MODULE);
    if (module != nullptr) write = ProcAs<PdfWriteFn>(GetProcAddress(module, PDF_WRITE_ENTRY));
  });
  if (write == nullptr) Fail(failure, PDF_MODULE, ERR_OPEN, "cannot load the PDF writer module");
  return write;
}

}  // namespace

bool WritePdf(const DriverEntries& driver, const std::vector<std::string>& inputs,
              const std::string& output, const OutputOptions& options, std::vector<Failure>* failures) {
  PdfPages pages;
  pages.driver = &driver;
  for (const std::string& input : inputs) {
    // Each input is opened once here for its size; its bytes are read when written.
    Failure failure;
    std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, &failure);
    if (source == nullptr) {
      failures->push_back(failure);
      continue;
    }
    pages.inputs.push_back(input);
    pages.sizes.push_back(source->width);
    pages.sizes.push_back(source->length);
  }
  if (pages.inputs.empty()) return false;

  Failure failure;
  const PdfWriteFn write = Writer(&failure);
  OutputFile file(output);
  if (write == nullptr || !file.Create(&failure)) {
    failures->push_back(failure);
    return false;
  }
  const PdfPageCalls calls = {&pages, OpenPage, NextBytes, ClosePage};
  char text[512];
  const int32_t result = write(file.Stream(), pages.sizes.data(), static_cast<uint32_t>(pages.inputs.size()),
                               options.dpi, &calls, text, sizeof text);
  if (result != 0) {
    if (pages.failure.code != 0) failures->push_back(pages.failure);
    else failures->push_back({output, text[0] != 0 ? text : CodeText(result), result});
    return false;
  }
  if (options.verify && !VerifyOutput(driver, OUTPUT_PDF, file, pages.inputs, false, failures)) return false;
  if (!file.Commit(&failure)) {
    failures->push_back(failure);
    return false;
  }
  return true;
}
