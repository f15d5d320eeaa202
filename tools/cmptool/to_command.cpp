// The to-NAME commands, one for each row of the output formats: their options, usage
// line and run all follow from the row.
#include <stdio.h>

#include <memory>

#include "commands.h"
#include "output_file.h"
#include "usable_cpus.h"

namespace {

// What a to-NAME command's parse fills in.
struct ToState {
  OutputOptions options;
  // Holds the inputs and, when -o is not given, the output as the last name. TakeOutput empties
  // it.
  std::vector<std::string> files;
  // Empty means -o was not given, and TakeOutput then looks for the output at the end of files.
  std::string named;  // -o
};

// Each bracketed option depends on the same test of the row that Setup makes before adding it, so
// a change to one of the two needs the same change in the other.
std::string UsageLine(const OutputFormatRow& format) {
  const std::string out = std::string("OUT") + format.extensions[0];
  std::string line = std::string("cmptool to-") + format.name + " [-o " + out + "]";
  if (format.Has(TAKES_DPI)) line += " [--dpi N]";
  if (format.Has(KEEPS_FILL_ORDER)) line += " [--keep-fill-order]";
  if (format.format == OUTPUT_CALS) line += " [--keep-header]";
  if (format.Has(DOCUMENT_INFO)) line += " [--title T] [--author A] [--subject S] [--keywords K] [--pdfa]";
  if (format.Verifiable()) line += " [--verify]";
  if (format.Has(DOCUMENT_INFO))
    line += " [--ocr [--lang L[+L2]] [--ocr-max-pixels N] [--sidecar FILE.txt] [-j N]]";
  line += " [--sync]";
  return line + (format.Has(MANY_PAGES) ? " IN... [" : " IN [") + out + "]";
}

// The inputs and the output: the output from -o, else the last name. False (usage
// printed, *status set) when they do not fit the format.
// The names are moved out of the parse, so a long list is held once more, not twice.
bool TakeOutput(const CLI::App& command, const OutputFormatRow& format, ToState& state,
                std::vector<std::string>* inputs, std::string* output, int* status) {
  // For the names a b c without -o, c becomes the output and a and b stay inputs; with -o c, every
  // name in files is an input.
  if (state.named.empty()) {
    // The parse accepts a single name, but without -o it would be the output and leave nothing to
    // read.
    if (state.files.size() < 2) {
      *status = Usage(command, "needs the output: -o OUT, or OUT after the inputs");
      return false;
    }
    *output = std::move(state.files.back());
    state.files.pop_back();
  } else {
    *output = state.named;
  }
  *inputs = std::move(state.files);
  // Counted after the output is taken off, because the parse allows two names for a one-page
  // format: with -o out, the names a b pass the parse and are refused here.
  if (!format.Has(MANY_PAGES) && inputs->size() != 1) {
    *status = Usage(command, state.named.empty() ? "takes one input and the output" : "takes one input with -o");
    return false;
  }
  return true;
}

// What the command line alone can show to be wrong is refused before the driver is asked for and
// the writer called. The names are moved out of state, so one parse serves one run.
int Run(const CLI::App& command, const OutputFormatRow& format, ToState& state) {
  if (!Writes(format)) return Usage(command, "needs the native build of cmptool (libtiff, libpng)");
  std::vector<std::string> inputs;
  std::string output;
  int status = EXIT_OK;
  if (!TakeOutput(command, format, state, &inputs, &output, &status)) return status;
  const OutputOptions& options = state.options;
  if (options.verify && output == "-")
    return Usage(command, "--verify reads back what was written, which standard output cannot give; name a file");
  Failure failure;
  // A name the output must not have is the command line's fault: bad usage.
  if (!CheckOutputName(output, format.format, InputFiles(inputs), &failure)) {
    Report(failure);
    return EXIT_USAGE;
  }
  // The assignment inside the condition keeps the check's own exit status, which is returned
  // unchanged.
  if ((status = CheckCalsDpi(command, format, options)) != EXIT_OK) return status;
  if ((status = PrepareRecognition(command, options, output, inputs)) != EXIT_OK) return status;
  // With --ocr, 0 jobs means a count taken from the usable processors. options refers to
  // state.options, so the writer below sees the new number.
  if (options.ocr && options.jobs == 0) state.options.jobs = UsableCpus(MAX_JOBS);
  SyncOutputs(options.sync);
  const DriverEntries* driver = Driver();
  if (driver == nullptr) return EXIT_FAILED;
  std::vector<Failure> failures;
  const bool written = format.write(*driver, inputs, output, options, &failures);
  for (const Failure& each : failures) Report(each);
  // Success needs both signs: a failure in the list gives EXIT_FAILED even if the writer returned
  // true, and so does a false return with an empty list.
  if (failures.empty() && written) return EXIT_OK;
  // A pipe cannot be taken back: what reached it stays there.
  if (output == "-")
    fprintf(stderr, "cmptool: standard output: the output is incomplete; what was written cannot be taken back\n");
  return EXIT_FAILED;
}

CommandRun Setup(const OutputFormatRow& format, CLI::App* command, std::string* usage) {
  // The options added below are bound to this object's fields, and the parse fills them after
  // Setup has returned. The returned run shares ownership, so it must be kept until the parse is
  // over.
  auto state = std::make_shared<ToState>();
  *usage = UsageLine(format);
  command
      ->add_option("-o,--output", state->named,
                   std::string("the ") + format.noun + (format.Has(STREAMS) ? " (- for standard output)" : "") +
                       " to write (else the last name)")
      ->type_name("OUT");
  CLI::Option* in =
      command->add_option("IN", state->files,
                          std::string(format.Has(MANY_PAGES) ? "the pages" : "the page") + ", then the " + format.noun +
                              " unless -o names it")
          ->required()
          ->type_name("");
  // Two names are an input and the output; one name is enough when -o gives the output.
  if (!format.Has(MANY_PAGES)) in->expected(1, 2);
  if (format.Has(KEEPS_FILL_ORDER))
    command->add_flag("--keep-fill-order", state->options.keepFillOrder,
                      "keep the bytes as they stand and write FillOrder 2 (default: FillOrder 1)");
  if (format.Has(TAKES_DPI)) AddDpi(command, &state->options);
  if (format.format == OUTPUT_CALS) AddKeepHeader(command, &state->options);
  if (format.Has(DOCUMENT_INFO)) AddDocumentInfo(command, &state->options, false);
  if (format.Verifiable()) AddVerify(command, &state->options);
  command->add_flag("--sync", state->options.sync,
                    "put the output's data on disk before it takes its name, and the name after (as convert "
                    "does unless --no-sync); without it the output is left to the system's cache, as other "
                    "converters leave theirs");
  // command and format are held by address, so both must outlive the run; only state is kept alive
  // by it.
  return [command, &format, state] { return Run(*command, format, *state); };
}

}  // namespace

// The row is captured by reference, so it must outlive the returned command.
Command ToFormatCommand(const OutputFormatRow& format) {
  std::string summary = format.summary;
  if (format.Has(IMAGE_INPUTS)) summary += " or a bilevel TIFF or PNG";
  return {std::string("to-") + format.name, summary,
          [&format](CLI::App* command, std::string* usage) { return Setup(format, command, usage); }};
}
