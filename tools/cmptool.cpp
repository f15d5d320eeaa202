// cmptool: the command-line host of the .CMP driver. It loads the driver module by its
// module name, binds it through TevIFSetup and reaches pages only through the entry
// table, as an imaging toolkit does; what it writes every reader opens, and the coded
// Group 4 bytes are never decoded where no decoding is needed.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "client/driver_load.h"
#include "check.h"
#include "convert.h"
#include "info.h"
#include "ocr_pages.h"
#include "output_file.h"
#include "temporaries.h"
#include "viv_errors.h"
#include "viv_version.h"

namespace {

// Runs the command line from arguments to exit status. main declares the commands with CLI11,
// parses, and settles usage, output names and text recognition before Driver loads the driver
// module. The info and check commands then print input by input, the single-output commands gather
// Failures that Finish reports and turns into a status, and convert hands its folder run to
// Convert. The commands share one set of option variables, which works because a run has exactly
// one command.
enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char INPUTS_HELP[] =
    "Inputs: a path, a file:// name, an http, https or ftp URL, or - for standard input.";
const char OUTPUTS_HELP[] =
    "Outputs: never an input, never a .cmp name or one naming another format; only a regular file\n"
    "or a new name is written (a device, FIFO or link there is refused), whole or not at all;\n"
    "- is standard output for PDF and PNG.";
const char EXIT_HELP[] = "Exit status: 0 done, 1 an input or output failed, 2 bad usage.";

// Usage lines as the users of libtiff's and GDAL's tools read them: each command's own
// line, its options in brackets and its names saying what goes where.
class UsageLines : public CLI::Formatter {
 public:
  void Set(const CLI::App* command, const std::string& line) { lines_[command] = line; }
  std::string make_usage(const CLI::App* command, std::string name) const override {
    const auto line = lines_.find(command);
    return line == lines_.end() ? CLI::Formatter::make_usage(command, name) : "Usage: " + line->second + "\n";
  }

 private:
  // Keyed by the App's address, not its name, so Set must be given the very object whose help is
  // printed. An App without an entry gets CLI11's own usage line.
  std::map<const CLI::App*, std::string> lines_;
};

// Levenshtein distance of two short words.
size_t Distance(const std::string& a, const std::string& b) {
  // Only one row of the distance table is kept: row[j] is the distance from the first i letters of
  // a to the first j letters of b. It starts at i = 0, where j insertions are needed.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left, saved because the row is overwritten in place. It has to be
    // taken before row[0] becomes i.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // At this point row[j] still belongs to the row above (a deletion) and row[j - 1] already to
      // this one (an insertion); the diagonal costs nothing when the letters match, else 1. "chek"
      // against "check" ends at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A first word that is no command is named as unknown, with the nearest command; 0
// when the first word is a command (or there is none, or it is an option).
int RefuseUnknownCommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return 0;
  const std::string word = argv[1];
  std::string nearest;
  size_t best = SIZE_MAX;
  // The empty filter gives every declared command. The call without an argument would give only
  // the parsed ones, and nothing has been parsed yet.
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->get_name() == word) return 0;
    const size_t distance = Distance(word, command->get_name());
    // Strictly less, so on a tie the command declared first stays the nearest.
    if (distance < best) {
      best = distance;
      nearest = command->get_name();
    }
  }
  fprintf(stderr, "cmptool: unknown command '%s'", word.c_str());
  // Beyond three edits a suggestion would be noise. "topdf" is one edit from to-pdf and gets the
  // hint; "xyz" shares no letter with any command, its best distance is 4 (info), and it gets only
  // the list.
  if (best <= 3) fprintf(stderr, "; did you mean '%s'?", nearest.c_str());
  std::string names;
  for (const CLI::App* command : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + command->get_name();
  fprintf(stderr, "\nCommands: %s (cmptool --help)\n", names.c_str());
  return EXIT_USAGE;
}

// The driver, loaded when a command first needs it; null (with the reason printed)
// when it cannot be.
const DriverEntries* Driver() {
  // Both statics are set up on the first call only, so the load is tried once and later calls
  // repeat its outcome. The driver is declared first because LoadDriver fills it while the second
  // static is initialised; the pointer returned stays good until the program ends.
  static LoadedDriver driver;
  static const bool loaded = LoadDriver(nullptr, &driver);
  if (!loaded) {
    // A null module means that the load itself failed, and systemError tells why; otherwise the
    // module was loaded and bindResult holds the reason.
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

// Both conditions count: a writer that returns true but has listed a failure still ends the run
// with status 1.
int Finish(const std::vector<Failure>& failures, bool written) {
  for (const Failure& failure : failures) Report(failure);
  return failures.empty() && written ? EXIT_OK : EXIT_FAILED;
}

// Splits "IN... OUT" into inputs and the output; false when there is no input.
bool SplitOutput(const std::vector<std::string>& files, std::vector<std::string>* inputs, std::string* output) {
  // One name alone cannot be both input and output. From "a.cmp b.cmp out.pdf" the inputs are the
  // first two names and the output is the last.
  if (files.size() < 2) return false;
  inputs->assign(files.begin(), files.end() - 1);
  *output = files.back();
  return true;
}

// Returns EXIT_USAGE so that a caller can print the complaint and leave main in one statement.
int Usage(const CLI::App& command, const char* what) {
  fprintf(stderr, "cmptool %s: %s\nRun with --help for more information.\n", command.get_name().c_str(), what);
  return EXIT_USAGE;
}

// The inputs and the output of a to-* command: the output from -o, else the last name.
// many: the command takes several inputs. False (usage printed) when they do not fit.
bool TakeOutput(const CLI::App& command, const std::vector<std::string>& files, const std::string& named,
                bool many, std::vector<std::string>* inputs, std::string* output, int* status) {
  // An -o name changes what the last positional name means: with it all the names are inputs,
  // without it the last one is the output.
  if (named.empty()) {
    if (!SplitOutput(files, inputs, output)) {
      *status = Usage(command, "needs the output: -o OUT, or OUT after the inputs");
      return false;
    }
  } else {
    inputs->assign(files.begin(), files.end());
    *output = named;
  }
  // The one-input commands let CLI11 accept two names, since the second may be the output. "-o
  // out.png a.cmp b.cmp" therefore parses and is caught here. Past this check inputs[0] is the
  // whole input of such a command.
  if (!many && inputs->size() != 1) {
    *status = Usage(command, named.empty() ? "takes one input and the output" : "takes one input with -o");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every one leaves the signals to the watch.
  WatchInterrupts();
  CLI::App app("Turns .CMP pages into files every reader opens: TIFF, PDF, PNG and CALS.", "cmptool");
  auto usage = std::make_shared<UsageLines>();
  // Set before any add_subcommand, because a CLI11 command takes over its parent's formatter when
  // it is created. The object stays shared, so lines entered with Set later are still found.
  app.formatter(usage);
  app.set_version_flag("--version", std::string("cmptool ") + VIV_VERSION_STRING);
  // Exactly one command per run. That is what lets files, named, json and options serve several
  // commands without one overwriting another's values.
  app.require_subcommand(1);
  usage->Set(&app, "cmptool COMMAND [OPTIONS] ARGS...    (cmptool COMMAND --help: each command's own)");
  if (HaveCodecs()) {
    app.footer(std::string(INPUTS_HELP) + "\n" + OUTPUTS_HELP + "\n" + EXIT_HELP);
  } else {
    app.footer(std::string(INPUTS_HELP) + "\n" + OUTPUTS_HELP +
               "\nThis build has info, to-pdf, to-cals from .CMP and convert --to pdf or cals; to-tiff, "
               "to-png and TIFF or PNG inputs are native only.\n" + EXIT_HELP);
  }

  // CLI11 keeps references to these variables and fills them during app.parse, so they must
  // outlive the parse and hold their defaults before capture_default_str is called.
  OutputOptions options;
  std::vector<std::string> files;
  std::string named;
  bool json = false;
  auto addOutput = [&](CLI::App* command, const char* what) {
    command->add_option("-o,--output", named, std::string("the ") + what + " to write (else the last name)")
        ->type_name("OUT");
  };
  auto addDpi = [&](CLI::App* command) {
    // The range's own description is emptied because the option's text already gives the limits;
    // CLI11 would otherwise add them to the help again.
    command->add_option("--dpi", options.dpi, "resolution written for every page in dots per inch, 1 to 100000 (a .CMP page holds none)")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000).description(""));
  };
  // Text recognition is native only, as the codec libraries are.
  auto addOcr = [&options](CLI::App* command, bool sidecarBeside) {
    // Left undeclared in a build without codecs, so that the parser refuses --ocr, --lang and
    // --sidecar as unknown and options.ocr keeps its default.
    if (!HaveCodecs()) return;
    CLI::Option* ocr =
        command->add_flag("--ocr", options.ocr, "PDF: an invisible text layer of the words Tesseract finds on each page");
    // needs(ocr) makes --lang without --ocr a parse error. The validator follows CLI11's
    // convention: an empty string accepts the value, other text is the error shown.
    command
        ->add_option("--lang", options.languages, "--ocr: Tesseract's languages, joined by + (eng+deu)")
        ->type_name("L[+L2]")
        ->capture_default_str()
        ->needs(ocr)
        ->check(CLI::Validator(
            [](std::string& value) { return ValidLanguages(value) ? std::string() : "not a list of language names"; },
            ""));
    // The same option name fills two different fields: for convert it is a flag (sidecars), since
    // there is a text per PDF, and otherwise it takes one file name (sidecar).
    if (sidecarBeside) {
      command->add_flag("--sidecar", options.sidecars, "--ocr: each PDF's text beside it as a .txt file")->needs(ocr);
    } else {
      command->add_option("--sidecar", options.sidecar, "--ocr: the text to FILE.txt too, pages separated by form feeds")
          ->type_name("FILE.txt")
          ->needs(ocr);
    }
  };
  // Added only once the command is named: CLI11's options cost every run's start-up.
  // sidecarBeside: convert's --sidecar, a text file beside each PDF.
  auto addPdfOptions = [&options, addOcr](CLI::App* command, bool sidecarBeside) {
    // The callback runs inside app.parse, when the command has been named but before its own
    // arguments are read. By then addPdfOptions has returned, so command, sidecarBeside and addOcr
    // are held by value; options is main's variable and may be held by reference.
    command->preparse_callback([&options, addOcr, command, sidecarBeside](size_t) {
      command->add_option("--title", options.title, "PDF: the document's title")->type_name("TEXT");
      command->add_option("--author", options.author, "PDF: the document's author")->type_name("TEXT");
      command->add_option("--subject", options.subject, "PDF: the document's subject")->type_name("TEXT");
      command->add_option("--keywords", options.keywords, "PDF: the document's keywords")->type_name("TEXT");
      addOcr(command, sidecarBeside);
    });
  };

  CLI::App* info = app.add_subcommand("info", "print each page's properties as the driver's tags give them");
  usage->Set(info, "cmptool info [--json] IN...");
  info->add_option("IN", files, "the pages")->required()->type_name("");
  info->add_flag("--json", json, "one JSON object per input (JSON Lines)");

  // The codec commands are listed in every build, so that one without codec libraries
  // can say what they need.
  const std::string nativeOnly = HaveCodecs() ? "" : " (native build only)";
  CLI::App* check = app.add_subcommand(
      "check", "decode each page once with libtiff's Group 4 decoder and say whether it is sound or damaged, and "
               "where and how (\"bad code word at row 120\", \"data ends at row 613 of 3300\"); exit 1 when any "
               "is not sound" + nativeOnly);
  usage->Set(check, "cmptool check [--json] IN...");
  check->add_option("IN", files, "the pages")->required()->type_name("");
  check->add_flag("--json", json,
                  "one JSON object per input (JSON Lines): input, status (sound, damaged, unreadable), width, "
                  "length, codedBytes, error");
  auto addVerify = [&](CLI::App* command) {
    if (!HaveCodecs()) return;
    command->add_flag("--verify", options.verify,
                      "decode each page as check does, then read back what was written (the TIFF strip, the PDF "
                      "image stream, the CALS data after its header, the PNG's pixels) and compare it with the "
                      "page bit for bit after the fill-order change; a mismatch fails that input and leaves no "
                      "output");
  };
  CLI::App* toTiff = app.add_subcommand("to-tiff", "one Group 4 TIFF, a page per input in input order, bytes "
                                                   "unchanged but for the bit order" + nativeOnly);
  usage->Set(toTiff, "cmptool to-tiff [-o OUT.tif] [--dpi N] [--keep-fill-order] [--verify] IN... [OUT.tif]");
  addOutput(toTiff, "TIFF");
  // CLI11 cannot tell inputs from the output here, so every positional name lands in files and
  // TakeOutput divides them after the parse.
  toTiff->add_option("IN", files, "the pages, then the TIFF unless -o names it")->required()->type_name("");
  toTiff->add_flag("--keep-fill-order", options.keepFillOrder,
                   "keep the bytes as they stand and write FillOrder 2 (default: FillOrder 1)");
  addDpi(toTiff);
  addVerify(toTiff);
  CLI::App* toPdf = app.add_subcommand("to-pdf", "one PDF, a page per input, Group 4 embedded without decoding");
  usage->Set(toPdf, HaveCodecs() ? "cmptool to-pdf [-o OUT.pdf] [--dpi N] [--title T] [--author A] [--subject S] "
                                   "[--keywords K] [--verify] [--ocr [--lang L[+L2]] [--sidecar FILE.txt]] IN... "
                                   "[OUT.pdf]"
                                 : "cmptool to-pdf [-o OUT.pdf] [--dpi N] [--title T] [--author A] [--subject S] "
                                   "[--keywords K] IN... [OUT.pdf]");
  addOutput(toPdf, "PDF (- for standard output)");
  toPdf->add_option("IN", files, "the pages, then the PDF unless -o names it")->required()->type_name("");
  addDpi(toPdf);
  addPdfOptions(toPdf, false);
  addVerify(toPdf);
  CLI::App* toPng = app.add_subcommand("to-png", "the page decoded to a 1-bit grey PNG, black on white; a damaged "
                                                 "page fails" + nativeOnly);
  usage->Set(toPng, "cmptool to-png [-o OUT.png] [--dpi N] [--verify] IN [OUT.png]");
  addOutput(toPng, "PNG (- for standard output)");
  // One name when -o gives the output, two when the second is the output; TakeOutput checks which
  // case it is.
  toPng->add_option("IN", files, "the page, then the PNG unless -o names it")
      ->required()
      ->expected(1, 2)
      ->type_name("");
  addDpi(toPng);
  addVerify(toPng);
  CLI::App* toCals = app.add_subcommand(
      "to-cals", HaveCodecs() ? "a CALS Type 1 file through the driver's write path, from a .CMP page or a "
                                "bilevel TIFF or PNG"
                              : "a CALS Type 1 file through the driver's write path, from a .CMP page");
  usage->Set(toCals, HaveCodecs() ? "cmptool to-cals [-o OUT.cal] [--verify] IN [OUT.cal]"
                                  : "cmptool to-cals [-o OUT.cal] IN [OUT.cal]");
  addVerify(toCals);
  addOutput(toCals, "CALS file");
  toCals->add_option("IN", files, "the page, then the CALS file unless -o names it")
      ->required()
      ->expected(1, 2)
      ->type_name("");

  std::string target;
  ConvertOptions converting;
  // hardware_concurrency may return 0 when the count is unknown, hence the fallback to 1. Set
  // before --jobs is declared, as the help shows the value found at that moment.
  converting.jobs = std::thread::hardware_concurrency();
  if (converting.jobs == 0) converting.jobs = 1;
  std::string shard;
  bool quiet = false;
  bool verbose = false;
  CLI::App* convert = app.add_subcommand(
      "convert", "one output per input in a folder, several jobs at once; folder trees, resume, manifests, shards");
  // Without codecs the list holds only what that build can write, so "--to png" fails in the
  // parser. A name added here also needs its case where target becomes converting.target, or it
  // would be taken for CALS.
  const std::vector<std::string> targets =
      HaveCodecs() ? std::vector<std::string>{"tiff", "pdf", "png", "cals"} : std::vector<std::string>{"pdf", "cals"};
  usage->Set(convert, HaveCodecs() ? "cmptool convert --to tiff|pdf|png|cals -o DIR [-j N] [-r] [--skip-existing] "
                                     "[--manifest FILE] [--shard K/N] [-q|-v] [--verify] [--dpi N] "
                                     "[--keep-fill-order] [--title T] [--author A] [--subject S] [--keywords K] "
                                     "[--ocr [--lang L[+L2]] [--sidecar]] IN..."
                                   : "cmptool convert --to pdf|cals -o DIR [-j N] [-r] [--skip-existing] "
                                     "[--manifest FILE] [--shard K/N] [-q|-v] [--dpi N] [--title T] [--author A] "
                                     "[--subject S] [--keywords K] IN...");
  convert->add_option("--to", target, "what to write")
      ->required()
      ->type_name("FORMAT")
      ->check(CLI::IsMember(targets).description(""));
  // Unlike the other commands, convert stores -o in converting.folder and not in named, so every
  // positional name is an input.
  convert->add_option("-o,--output", converting.folder, "the folder the outputs go to")->required()->type_name("DIR");
  convert->add_option("-j,--jobs", converting.jobs, "jobs at once, 1 to 1024 (fewer when open files are scarce)")
      ->type_name("N")
      ->capture_default_str()
      ->check(CLI::Range(1, 1024).description(""));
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
                      "(converted, skipped, failed), error")
      ->type_name("FILE");
  convert->add_option("--shard", shard,
                      "convert only the inputs of shard K of N (1 <= K <= N): those whose relative path (inside "
                      "the folder walked, else the file name) has a SHA-256 whose first 8 bytes, big-endian, are "
                      "K - 1 modulo N. The same on every machine and version; N runs make the whole")
      ->type_name("K/N");
  convert->add_flag("-q,--quiet", quiet, "no progress bar and no notes; failures are still told");
  convert->add_flag("-v,--verbose", verbose, "a line per input on standard error: converted, skipped or failed");
  if (HaveCodecs()) convert->add_flag("--keep-fill-order", options.keepFillOrder, "TIFF outputs: keep FillOrder 2");
  addDpi(convert);
  addPdfOptions(convert, true);
  addVerify(convert);
  convert->add_option("IN", files, "the pages, and with -r folders of pages")->required()->type_name("");
  convert->footer(
      "On a terminal a progress bar with pages per second and the time left goes to standard error; standard "
      "output holds only the summary (converted N, failed N, skipped N). SIGINT or SIGTERM removes every "
      "temporary file, prints the summary so far and exits 130 or 143; temporaries a killed run left "
      "(.NAME.part-PID-N@HOST) are removed by a later run on the same host once their process is gone.");

  // Has to come before app.parse, which would otherwise answer an unknown word with its own
  // message and no suggestion. The status is 0 when parsing may go on.
  if (const int status = RefuseUnknownCommand(app, argc, argv)) return status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help and --version too; exit prints their text and returns 0. Its many
    // nonzero codes for real errors are all folded into 2.
    const int code = app.exit(error);
    return code == 0 ? EXIT_OK : EXIT_USAGE;
  }

  if (convert->parsed()) {
    if (quiet && verbose) return Usage(*convert, "-q and -v exclude each other");
    if (!shard.empty()) {
      // ParseShard answers with the reason for a refusal, or an empty string once converting.shard
      // is filled. An absent --shard leaves the default shard in place.
      const std::string wrong = ParseShard(shard, &converting.shard);
      if (!wrong.empty()) return Usage(*convert, wrong.c_str());
    }
    converting.level = quiet ? Progress::QUIET : verbose ? Progress::VERBOSE : Progress::NORMAL;
  }
  // Only these three need codecs as a whole; for convert the list of targets already rules out the
  // formats that this build lacks.
  for (CLI::App* command : {check, toTiff, toPng}) {
    if (command->parsed() && !HaveCodecs())
      return Usage(*command, "needs the native build of cmptool (libtiff, libpng)");
  }
  std::vector<std::string> inputs;
  std::string output;
  // At most one of the four was parsed, so the body runs once or not at all. After info, check or
  // convert both inputs and output stay empty.
  for (CLI::App* command : {toTiff, toPdf, toPng, toCals}) {
    if (!command->parsed()) continue;
    int status = 0;
    if (!TakeOutput(*command, files, named, command == toTiff || command == toPdf, &inputs, &output, &status))
      return status;
    if (options.verify && output == "-")
      return Usage(*command, "--verify reads back what was written, which standard output cannot give; name a file");
    const OutputFormat format = command == toTiff  ? OUTPUT_TIFF
                                : command == toPdf ? OUTPUT_PDF
                                : command == toPng ? OUTPUT_PNG
                                                   : OUTPUT_CALS;
    Failure failure;
    // Settled before the driver is loaded or a page is read, so a refused name costs no work and
    // leaves nothing behind. The inputs go along because an output must not be one of them.
    if (!CheckOutputName(output, format, InputFiles(inputs), &failure)) {
      Report(failure);
      return EXIT_FAILED;
    }
  }
  // Only to-pdf and convert declare --ocr. A sidecar file name can come only from to-pdf, which is
  // why the complaint about it is made in that command's name.
  if (options.ocr) {
    if (convert->parsed() && target != "pdf") return Usage(*convert, "--ocr needs --to pdf");
    Failure failure;
    if (!options.sidecar.empty()) {
      FileIdentity sidecar;
      FileIdentity pdf;
      // Equal names are caught first, as this works even when neither file exists yet. Identities
      // find one existing file under two names and are compared only if both can be had.
      if (options.sidecar == output ||
          (IdentityOf(options.sidecar, &sidecar) && IdentityOf(output, &pdf) && sidecar == pdf))
        return Usage(*toPdf, "--sidecar names the PDF itself");
      if (!CheckOutputName(options.sidecar, OUTPUT_TEXT, InputFiles(inputs), &failure)) {
        Report(failure);
        return EXIT_FAILED;
      }
    }
    bool missingData = false;
    // Done once for the run, before any page is read. Missing language data ends with status 2, as
    // a wrong --lang would; other failures end with 1.
    if (!PrepareOcr(options.languages, &failure, &missingData)) {
      Report(failure);
      return missingData ? EXIT_USAGE : EXIT_FAILED;
    }
  }

  // Loaded only now, so help, bad usage and refused names are answered even where the driver is
  // not installed.
  const DriverEntries* driver = Driver();
  if (driver == nullptr) return EXIT_FAILED;

  if (info->parsed()) {
    bool allRead = true;
    for (const std::string& input : files) {
      Failure failure;
      if (!PrintInfo(*driver, input, json, &failure)) {
        // Standard output is buffered and standard error is not; without the flush a failure could
        // appear ahead of the pages printed before it. The loop goes on to the next input either
        // way.
        fflush(stdout);
        Report(failure);
        allRead = false;
      }
    }
    return allRead ? EXIT_OK : EXIT_FAILED;
  }
  if (check->parsed()) {
    bool allSound = true;
    // PrintCheck stands to the left of && so that it runs for every input. With allSound first,
    // the inputs after the first damaged page would be skipped without a line.
    for (const std::string& input : files) allSound = PrintCheck(*driver, input, json) && allSound;
    return allSound ? EXIT_OK : EXIT_FAILED;
  }
  std::vector<Failure> failures;
  bool written = false;
  if (toTiff->parsed()) {
    written = WriteTiff(*driver, inputs, output, options, &failures);
  } else if (toPdf->parsed()) {
    written = WritePdf(*driver, inputs, output, options, &failures);
  } else if (toPng->parsed() || toCals->parsed()) {
    // These two writers take one input and fill one Failure, where the TIFF and PDF writers fill
    // the list themselves. It is moved into the list so that Finish handles all four alike.
    Failure failure;
    written = toPng->parsed() ? WritePng(*driver, inputs[0], output, options, &failure)
                              : WriteCals(*driver, inputs[0], output, &failure, options.verify);
    if (!written) failures.push_back(failure);
  }
  if (!convert->parsed()) {
    const int status = Finish(failures, written);
    // A pipe cannot be taken back: what reached it stays there.
    if (status != EXIT_OK && output == "-")
      fprintf(stderr, "cmptool: standard output: the output is incomplete; what was written cannot be taken back\n");
    return status;
  }
  Failure failure;
  // The folder is not created here: a missing one ends the run before any input is touched.
  if (!IsFolder(converting.folder)) {
    Fail(&failure, converting.folder, ERR_NOT_FOUND, "the output folder does not exist");
    Report(failure);
    return EXIT_FAILED;
  }
  // The parser has let through only names from the targets list, so what is left after tiff, pdf
  // and png is cals.
  converting.target = target == "tiff" ? TO_TIFF : target == "pdf" ? TO_PDF : target == "png" ? TO_PNG : TO_CALS;
  // Copied after the parse, when --dpi, --verify, the PDF texts and the OCR choices have reached
  // options; an earlier copy would hold the defaults.
  converting.output = options;
  return Convert(*driver, files, converting) ? EXIT_OK : EXIT_FAILED;
}
