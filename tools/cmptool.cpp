// cmptool: the command-line host of the .CMP driver. It loads the driver module by its
// module name, binds it through TevIFSetup and reaches pages only through the entry
// table, as an imaging toolkit does; what it writes every reader opens, and the coded
// Group 4 bytes are never decoded where no decoding is needed.
#include <stdio.h>

#include <thread>

#include <CLI/CLI.hpp>

#include "client/driver_load.h"
#include "convert.h"
#include "info.h"
#include "temporaries.h"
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
  // Before any thread starts, so that every one leaves the signals to the watch.
  WatchInterrupts();
  CLI::App app("Turns .CMP pages into files every reader opens: TIFF, PDF, PNG and CALS.", "cmptool");
  app.set_version_flag("--version", std::string("cmptool ") + VIV_VERSION_STRING);
  app.require_subcommand(1);
  if (HaveCodecs()) {
    app.footer(std::string(INPUTS_HELP) + "\nExit status: 0 done, 1 an input or output failed, 2 bad usage.");
  } else {
    app.footer(std::string(INPUTS_HELP) +
               "\nThis build has info, to-cals from .CMP and convert --to cals; to-tiff, to-pdf, "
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
  CLI::App* toPdf =
      app.add_subcommand("to-pdf", "one PDF, a page per input, Group 4 embedded without decoding" + nativeOnly);
  toPdf->add_option("IN... OUT", files, "the pages, then the PDF to write")->required();
  addDpi(toPdf);
  CLI::App* toPng = app.add_subcommand("to-png", "the page decoded to a 1-bit grey PNG, black on white" + nativeOnly);
  toPng->add_option("IN OUT", files, "the page, then the PNG to write")->required()->expected(2);
  addDpi(toPng);
  CLI::App* toCals = app.add_subcommand(
      "to-cals", HaveCodecs() ? "a CALS Type 1 file through the driver's write path, from a .CMP page or a "
                                "bilevel TIFF or PNG"
                              : "a CALS Type 1 file through the driver's write path, from a .CMP page");
  toCals->add_option("IN OUT", files, "the page, then the CALS file to write")->required()->expected(2);

  std::string target;
  ConvertOptions converting;
  converting.jobs = std::thread::hardware_concurrency();
  if (converting.jobs == 0) converting.jobs = 1;
  std::string shard;
  bool quiet = false;
  bool verbose = false;
  CLI::App* convert = app.add_subcommand(
      "convert", "one output per input in a folder, several jobs at once; folder trees, resume, manifests, shards");
  const std::vector<std::string> targets =
      HaveCodecs() ? std::vector<std::string>{"tiff", "pdf", "png", "cals"} : std::vector<std::string>{"cals"};
  convert->add_option("--to", target, "what to write")->required()->check(CLI::IsMember(targets));
  convert->add_option("-o,--output", converting.folder, "the folder the outputs go to")->required();
  convert->add_option("-j,--jobs", converting.jobs, "jobs at once")->capture_default_str()->check(CLI::Range(1, 1024));
  convert->add_flag("-r,--recursive", converting.recursive,
                    "walk the folders given for their *.cmp pages (any case), depth first in name order; each "
                    "output goes to the same relative place under -o. Links are followed only inside the "
                    "folder walked; a link out of it and a loop are told and not walked");
  convert->add_flag("--skip-existing", converting.skipExisting,
                    "skip an input whose output is there: outputs are renamed into place only when complete, so "
                    "a run resumed after a crash or a kill converts each page once in all");
  convert->add_option("--manifest", converting.manifest,
                      "append one JSON line per input as it ends: input, output, inputSha256, outputSha256 "
                      "(SHA-256 of the bytes as read and as written), width, length, codedBytes, status "
                      "(converted, skipped, failed), error");
  convert->add_option("--shard", shard,
                      "convert only the inputs of shard K of N (1 <= K <= N): those whose relative path (inside "
                      "the folder walked, else the file name) has a SHA-256 whose first 8 bytes, big-endian, are "
                      "K - 1 modulo N. The same on every machine and version; N runs make the whole")
      ->type_name("K/N");
  convert->add_flag("-q,--quiet", quiet, "no progress bar and no notes; failures are still told");
  convert->add_flag("-v,--verbose", verbose, "a line per input on standard error: converted, skipped or failed");
  if (HaveCodecs()) {
    convert->add_flag("--keep-fill-order", options.keepFillOrder, "TIFF outputs: keep FillOrder 2");
    addDpi(convert);
  }
  convert->add_option("IN", files, "the pages, and with -r folders of pages")->required();
  convert->footer(
      "On a terminal a progress bar with pages per second and the time left goes to standard error; standard "
      "output holds only the summary (converted N, failed N, skipped N). SIGINT or SIGTERM removes every "
      "temporary file, prints the summary so far and exits 130 or 143; temporaries a killed run left "
      "(.NAME.part-PID-N@HOST) are removed by a later run on the same host once their process is gone.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? EXIT_OK : EXIT_USAGE;
  }

  if (convert->parsed()) {
    if (quiet && verbose) return Usage(*convert, "-q and -v exclude each other");
    if (!shard.empty()) {
      const std::string wrong = ParseShard(shard, &converting.shard);
      if (!wrong.empty()) return Usage(*convert, wrong.c_str());
    }
    converting.level = quiet ? Progress::QUIET : verbose ? Progress::VERBOSE : Progress::NORMAL;
  }
  for (CLI::App* command : {toTiff, toPdf, toPng}) {
    if (command->parsed() && !HaveCodecs())
      return Usage(*command, "needs the native build of cmptool (libtiff, libpng, libqpdf)");
  }
  std::vector<std::string> inputs;
  std::string output;
  if (toTiff->parsed() || toPdf->parsed()) {
    CLI::App* command = toTiff->parsed() ? toTiff : toPdf;
    if (!SplitOutput(files, &inputs, &output)) return Usage(*command, "needs at least one input and the output");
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
  if (!IsFolder(converting.folder)) {
    Fail(&failure, converting.folder, ERR_NOT_FOUND, "the output folder does not exist");
    Report(failure);
    return EXIT_FAILED;
  }
  converting.target = target == "tiff" ? TO_TIFF : target == "pdf" ? TO_PDF : target == "png" ? TO_PNG : TO_CALS;
  converting.output = options;
  return Convert(*driver, files, converting) ? EXIT_OK : EXIT_FAILED;
}
