// The options and steps several commands share.
#include "commands.h"

#include <stdio.h>
#include <stdlib.h>

#include "client/driver_load.h"
#include "ocr_pages.h"
#include "output_file.h"
#include "system.h"
#include "viv_version.h"

// Returning the status lets a caller refuse and leave in one statement, as in return
// Usage(command, "...").
int Usage(const CLI::App& command, const char* what) {
  fprintf(stderr, "cmptool %s: %s\nRun with --help for more information.\n", command.get_name().c_str(), what);
  return EXIT_USAGE;
}

// The bounds are captured by value because the validator is used at parse time, after this call
// has returned. CLI11 takes an empty string as accepted and other text as the error.
CLI::Validator WholeNumber(uint32_t low, uint32_t high) {
  return CLI::Validator(
      [low, high](std::string& text) {
        // Ten digits at most, so that the number fits before it is compared.
        const bool digits =
            !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
        // Compared in 64 bits: 4294967297 has ten digits and would wrap to 1 in 32 bits, passing a
        // range that starts at 1.
        const uint64_t value = digits ? strtoull(text.c_str(), nullptr, 10) : 0;
        // The digits test is repeated because refused text also gives value 0, which would pass
        // when low is 0.
        if (digits && value >= low && value <= high) return std::string();
        return "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
               text + "'";
      },
      "");
}

// Both statics are set up on the first call, so the load is tried once. After a failure each later
// call prints the reason again and returns null without another try.
const DriverEntries* Driver() {
  static LoadedDriver driver;
  static const bool loaded = LoadDriver(nullptr, &driver);
  if (!loaded) {
    // No module means the load itself failed, so the system's error is told; with a module present
    // it was the binding that failed, which has its own result code.
    if (driver.module == nullptr) {
      fprintf(stderr, "cmptool: cannot load the driver %s (system error %u)\n", VIV_DRIVER_MODULE,
              static_cast<unsigned>(driver.systemError));
    } else {
      fprintf(stderr, "cmptool: the driver %s cannot be bound (%d)\n", VIV_DRIVER_MODULE,
              static_cast<int>(driver.bindResult));
    }
    return nullptr;
  }
  // Points into the static above, so it stays valid for the run and the caller must not free it.
  return &driver.entries;
}

// The parse writes through options, which must therefore outlive it. The default shown in the help
// is the value dpi holds at this call, so set another default before calling.
void AddDpi(CLI::App* command, OutputOptions* options) {
  command
      ->add_option("--dpi", options->dpi,
                   "resolution written for every page in dots per inch, 1 to 100000 (a .CMP page holds none)")
      ->type_name("N")
      ->capture_default_str()
      ->check(WholeNumber(1, 100000));
}

void AddVerify(CLI::App* command, OutputOptions* options) {
  command->add_flag("--verify", options->verify,
                    "decode each page as check does, then read back what was written (the TIFF strip, the PDF "
                    "image stream, the CALS data after its header, the PNG's pixels) and compare it with the "
                    "page bit for bit after the fill-order change; a mismatch fails that input and leaves no "
                    "output");
}

void AddKeepHeader(CLI::App* command, OutputOptions* options) {
  command->add_flag("--keep-header", options->keepHeader,
                    "CALS: keep the driver's header exactly as it writes it, with its density record blank "
                    "(default: the record says --dpi, as ImageMagick requires)");
}

// Run after the parse, once the format is known: AddDpi accepts up to 100000 for every format, so
// --dpi 12000 parses and is refused here for CALS alone. EXIT_OK is 0, so a caller can return any
// nonzero result as it is.
int CheckCalsDpi(const CLI::App& command, const OutputFormatRow& format, const OutputOptions& options) {
  if (format.format != OUTPUT_CALS || options.keepHeader || options.dpi <= CALS_LARGEST_DPI) return EXIT_OK;
  return Usage(command, "--dpi: a CALS file's density record holds four digits; give --dpi 9999 or lower "
                        "(or --keep-header, which writes none)");
}

void AddDocumentInfo(CLI::App* command, OutputOptions* options, bool sidecarBeside) {
  command->add_option("--title", options->title, "PDF: the document's title")->type_name("TEXT");
  command->add_option("--author", options->author, "PDF: the document's author")->type_name("TEXT");
  command->add_option("--subject", options->subject, "PDF: the document's subject")->type_name("TEXT");
  command->add_option("--keywords", options->keywords, "PDF: the document's keywords")->type_name("TEXT");
  command->add_flag("--pdfa", options->pdfa,
                    "PDF: write PDF/A-1b (ISO 19005-1, level B) for archives that ask for it: an OutputIntent "
                    "with a grey ICC profile, the PDF/A identification in the XMP, PDF 1.4 only, so a page "
                    "side past 14400 units is refused with the --dpi that fits");
  // The handle is kept so that the options below can require --ocr: giving one of them without it
  // is a parse error, while their defaults alone ask for nothing.
  CLI::Option* ocr =
      command->add_flag("--ocr", options->ocr, "PDF: an invisible text layer of the words Tesseract finds on each page");
  command->add_option("--lang", options->languages, "--ocr: Tesseract's languages, joined by + (eng+deu)")
      ->type_name("L[+L2]")
      ->capture_default_str()
      ->needs(ocr)
      ->check(CLI::Validator(
          [](std::string& value) { return ValidLanguages(value) ? std::string() : "not a list of language names"; },
          ""));
  // The bounds are cast to 64 bits before the shift, since 1 << 40 would overflow an int. The
  // upper one is 1099511627776.
  command
      ->add_option("--ocr-max-pixels", options->ocrPixels,
                   "--ocr: the most pels a page is recognised at (Tesseract takes about a byte a pel); a larger "
                   "page is recognised scaled down by a whole factor to fit, its words put back in the page's "
                   "own place, with a note")
      ->type_name("N")
      ->capture_default_str()
      ->needs(ocr)
      ->check(CLI::Range(static_cast<uint64_t>(10000), static_cast<uint64_t>(1) << 40).description(""));
  // The two forms of --sidecar fill different fields: a flag in sidecars, or one file's name in
  // sidecar. Only the second form adds --jobs here, because convert declares its own and CLI11
  // refuses a name added twice.
  if (sidecarBeside) {
    command->add_flag("--sidecar", options->sidecars, "--ocr: each PDF's text beside it as a .txt file")->needs(ocr);
  } else {
    command->add_option("--sidecar", options->sidecar, "--ocr: the text to FILE.txt too, pages separated by form feeds")
        ->type_name("FILE.txt")
        ->needs(ocr);
    // WholeNumber starts at 1, so a user can't type this 0 and it can only mean that the option
    // was left out.
    options->jobs = 0;  // not given: the CPUs this process may use, found only if --ocr needs them
    command
        ->add_option("-j,--jobs", options->jobs,
                     OCR_JOBS_HELP)
        ->type_name("N")
        ->needs(ocr)
        ->check(WholeNumber(1, MAX_JOBS));
  }
}

// The sidecar's name is checked before the recognition is loaded, so a bad name is refused first.
// convert passes an empty output and no inputs; its --sidecar is the flag, which leaves
// options.sidecar empty and skips the name checks.
int PrepareRecognition(const CLI::App& command, const OutputOptions& options, const std::string& output,
                       const std::vector<std::string>& inputs) {
  if (!options.ocr) return EXIT_OK;
  Failure failure;
  if (!options.sidecar.empty()) {
    FileIdentity sidecar;
    FileIdentity pdf;
    // Equal text catches a PDF that does not exist yet; the identities catch one existing file
    // spelled two ways, such as out.pdf and ./out.pdf, and count only when both can be read.
    if (options.sidecar == output ||
        (IdentityOf(options.sidecar, &sidecar) && IdentityOf(output, &pdf) && sidecar == pdf))
      return Usage(command, "--sidecar names the PDF itself");
    // Passing the inputs lets the sidecar's name be checked against them, as an output's name is;
    // a refusal counts as bad usage.
    if (!CheckOutputName(options.sidecar, OUTPUT_TEXT, InputFiles(inputs), &failure)) {
      Report(failure);
      return EXIT_USAGE;
    }
  }
  // Set by PrepareOcr to tell two failures apart: missing data ends as bad usage (2), any other
  // failure as a failed run (1).
  bool missingData = false;
  if (!PrepareOcr(options.languages, &failure, &missingData)) {
    Report(failure);
    return missingData ? EXIT_USAGE : EXIT_FAILED;
  }
  return EXIT_OK;
}
