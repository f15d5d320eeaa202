// cmptool: the command-line host of the .CMP driver. It loads the driver module by its
// module name, binds it through TevIFSetup and reaches pages only through the entry
// table, as an imaging toolkit does; what it writes every reader opens, and the coded
// Group 4 bytes are never decoded where no decoding is needed.
#include <stdio.h>

#include <thread>

#include <CLI/CLI.hpp>

#include "client/driver_load.h"
#include "info.h"
#include "ocr_pages.h"
#include "viv_errors.h"
#include "viv_version.h"

namespace {

enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char INPUTS_HELP[] =
    "Inputs: a path, a file:// name, an http, https or ftp URL, or - for standard input.";

// The driver, loaded when a command first needs it; null (with the reason printed)
// when it cannot be.
const DriverEntries* Driver() {
  static LoadedDriver driver;
  static const bool loaded = LoadDriver(nullptr, &driver);
  if (!loaded) {
    if (driver.module == nullptr) {
      fprintf(stderr, "cmptool: cannot load the driver %s (system error %u)\n", VIV_DRIVER_MODULE,
              static_cast<unsigned>(driver.systemError));
    } else {
      fprintf(stderr, "cmptool: the driver %s cannot be bound (%d)\n", VIV_DRIVER_MODULE,
              static_cast<int>(driver.bindResult));
    }
    return nullptr;
  }
  return &driver.entries;
}

int Finish(const std::vector<Failure>& failures, bool written) {
  for (const Failure& failure : failures) Report(failure);
  return failures.empty() && written ? EXIT_OK : EXIT_FAILED;
}

// Splits "IN... OUT" into inputs and the output; false when there is no input.
bool SplitOutput(const std::vector<std::string>& files, std::vector<std::string>* inputs, std::string* output) {
  if (files.size() < 2) return false;
  inputs->assign(files.begin(), files.end() - 1);
  *output = files.back();
  return true;
}

int Usage(const CLI::App& command, const char* what) {
  fprintf(stderr, "cmptool %s: %s\nRun with --help for more information.\n", command.get_name().c_str(), what);
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Turns .CMP pages into files every reader opens: TIFF, PDF, PNG and CALS.", "cmptool");
  app.set_version_flag("--version", std::string("cmptool ") + VIV_VERSION_STRING);
  app.require_subcommand(1);
  if (HaveCodecs()) {
    app.footer(std::string(INPUTS_HELP) + "\nExit status: 0 done, 1 an input or output failed, 2 bad usage.");
  } else {
    app.footer(std::string(INPUTS_HELP) +
               "\nThis build has info, to-pdf, to-cals from .CMP and convert --to pdf or cals; to-tiff, "
               "to-png and TIFF or PNG inputs are native only.\n"
               "Exit status: 0 done, 1 an input or output failed, 2 bad usage.");
  }

  OutputOptions options;
  std::vector<std::string> files;
  bool json = false;
  auto addDpi = [&](CLI::App* command) {
    command->add_option("--dpi", options.dpi, "resolution of the page in dots per inch")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
  };
  auto addMetadata = [&](CLI::App* command) {
    command->add_option("--title", options.title, "PDF: the document's title");
    command->add_option("--author", options.author, "PDF: the document's author");
    command->add_option("--subject", options.subject, "PDF: the document's subject");
    command->add_option("--keywords", options.keywords, "PDF: the document's keywords");
  };

  // Text recognition is native only, as the codec libraries are.
  auto addOcr = [&](CLI::App* command, bool sidecarBeside) {
    if (!HaveCodecs()) return;
    CLI::Option* ocr =
        command->add_flag("--ocr", options.ocr, "PDF: an invisible text layer of the words Tesseract finds on each page");
    command
        ->add_option("--lang", options.languages, "--ocr: Tesseract's languages, joined by + (eng+deu)")
        ->capture_default_str()
        ->needs(ocr)
        ->check(CLI::Validator(
            [](std::string& value) { return ValidLanguages(value) ? std::string() : "not a list of language names"; },
            "L[+L2...]"));
    if (sidecarBeside) {
      command->add_flag("--sidecar", options.sidecars, "--ocr: each PDF's text beside it as a .txt file")->needs(ocr);
    } else {
      command->add_option("--sidecar", options.sidecar, "--ocr: the text to FILE.txt too, pages separated by form feeds")
          ->type_name("FILE.txt")
          ->needs(ocr);
    }
  };

  CLI::App* info = app.add_subcommand("info", "print each page's properties as the driver's tags give them");
  info->add_option("IN", files, "the pages")->required();
  info->add_flag("--json", json, "one JSON object per input (JSON Lines)");

  // The codec commands are listed in every build, so that one without codec libraries
  // can say what they need.
  const std::string nativeOnly = HaveCodecs() ? "" : " (native build only)";
  CLI::App* toTiff = app.add_subcommand("to-tiff", "one Group 4 TIFF, a page per input in input order, bytes "
                                                   "unchanged but for the bit order" + nativeOnly);
  toTiff->add_option("IN... OUT", files, "the pages, then the TIFF to write")->required();
  toTiff->add_flag("--keep-fill-order", options.keepFillOrder,
                   "keep the bytes as they stand and write FillOrder 2 (default: FillOrder 1)");
  addDpi(toTiff);
  CLI::App* toPdf = app.add_subcommand("to-pdf", "one PDF, a page per input, Group 4 embedded without decoding");
  toPdf->add_option("IN... OUT", files, "the pages, then the PDF to write")->required();
  addDpi(toPdf);
  addMetadata(toPdf);
  addOcr(toPdf, false);
  CLI::App* toPng = app.add_subcommand("to-png", "the page decoded to a 1-bit grey PNG, black on white" + nativeOnly);
  toPng->add_option("IN OUT", files, "the page, then the PNG to write")->required()->expected(2);
  addDpi(toPng);
  CLI::App* toCals = app.add_subcommand(
      "to-cals", HaveCodecs() ? "a CALS Type 1 file through the driver's write path, from a .CMP page or a "
                                "bilevel TIFF or PNG"
                              : "a CALS Type 1 file through the driver's write path, from a .CMP page");
  toCals->add_option("IN OUT", files, "the page, then the CALS file to write")->required()->expected(2);

  std::string target;
  std::string folder;
  uint32_t jobs = std::thread::hardware_concurrency();
  if (jobs == 0) jobs = 1;
  CLI::App* convert = app.add_subcommand("convert", "one output per input in a folder, several jobs at once");
  const std::vector<std::string> targets =
      HaveCodecs() ? std::vector<std::string>{"tiff", "pdf", "png", "cals"} : std::vector<std::string>{"pdf", "cals"};
  convert->add_option("--to", target, "what to write")->required()->check(CLI::IsMember(targets));
  convert->add_option("-o,--output", folder, "the folder the outputs go to")->required();
  convert->add_option("-j,--jobs", jobs, "jobs at once")->capture_default_str()->check(CLI::Range(1, 1024));
  if (HaveCodecs()) convert->add_flag("--keep-fill-order", options.keepFillOrder, "TIFF outputs: keep FillOrder 2");
  addDpi(convert);
  addMetadata(convert);
  addOcr(convert, true);
  convert->add_option("IN", files, "the pages")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? EXIT_OK : EXIT_USAGE;
  }

  for (CLI::App* command : {toTiff, toPng}) {
    if (command->parsed() && !HaveCodecs())
      return Usage(*command, "needs the native build of cmptool (libtiff, libpng)");
  }
  std::vector<std::string> inputs;
  std::string output;
  if (toTiff->parsed() || toPdf->parsed()) {
    CLI::App* command = toTiff->parsed() ? toTiff : toPdf;
    if (!SplitOutput(files, &inputs, &output)) return Usage(*command, "needs at least one input and the output");
  }
  if (options.ocr) {
    if (convert->parsed() && target != "pdf") return Usage(*convert, "--ocr needs --to pdf");
    if (!options.sidecar.empty() && options.sidecar == output) return Usage(*toPdf, "--sidecar names the PDF itself");
    Failure failure;
    bool usage = false;
    if (!PrepareOcr(options.languages, &failure, &usage)) {
      Report(failure);
      return usage ? EXIT_USAGE : EXIT_FAILED;
    }
  }

  const DriverEntries* driver = Driver();
  if (driver == nullptr) return EXIT_FAILED;

  if (info->parsed()) {
    bool allRead = true;
    for (const std::string& input : files) {
      Failure failure;
      if (!PrintInfo(*driver, input, json, &failure)) {
        fflush(stdout);
        Report(failure);
        allRead = false;
      }
    }
    return allRead ? EXIT_OK : EXIT_FAILED;
  }
  if (toTiff->parsed()) {
    std::vector<Failure> failures;
    const bool written = WriteTiff(*driver, inputs, output, options, &failures);
    return Finish(failures, written);
  }
  if (toPdf->parsed()) {
    std::vector<Failure> failures;
    const bool written = WritePdf(*driver, inputs, output, options, &failures);
    return Finish(failures, written);
  }
  if (toPng->parsed()) {
    Failure failure;
    const bool written = WritePng(*driver, files[0], files[1], options, &failure);
    return Finish(written ? std::vector<Failure>{} : std::vector<Failure>{failure}, written);
  }
  if (toCals->parsed()) {
    Failure failure;
    const bool written = WriteCals(*driver, files[0], files[1], &failure);
    return Finish(written ? std::vector<Failure>{} : std::vector<Failure>{failure}, written);
  }
  // convert
  Failure failure;
  if (!IsFolder(folder)) {
    Fail(&failure, folder, ERR_NOT_FOUND, "the output folder does not exist");
    Report(failure);
    return EXIT_FAILED;
  }
  const ConvertTarget to = target == "tiff" ? TO_TIFF : target == "pdf" ? TO_PDF : target == "png" ? TO_PNG : TO_CALS;
  return Convert(*driver, to, folder, files, jobs, options) ? EXIT_OK : EXIT_FAILED;
}
