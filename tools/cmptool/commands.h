// A command of cmptool as a row of the command table: each command's file makes its
// row, which adds the command's own options and gives back its run. Only the command named on
// the command line has its options made, so a run pays for no other command's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "output_formats.h"
#include "tool.h"

enum ExitCode { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// What a command does once its options are parsed: the process's exit status.
using CommandRun = std::function<int()>;

struct Command {
  std::string name;
  std::string summary;  // its line in cmptool --help
  // Adds the command's options to app and its usage line to *usage; the run it gives
  // back reads what the parse put in them.
  std::function<CommandRun(CLI::App* app, std::string* usage)> setup;
};

// The rows, each made by its command's file (info.cpp, check.cpp, to_command.cpp,
// convert.cpp); command_table.h puts them in order.
Command InfoCommand();
Command CheckCommand();
Command ToFormatCommand(const OutputFormatRow& format);
Command ConvertCommand();

// What the commands share.
// Prints "cmptool COMMAND: WHAT" and the pointer to --help; EXIT_USAGE.
int Usage(const CLI::App& command, const char* what);
// Accepts a whole number from low to high written in decimal digits; anything else is
// refused as "must be a whole number from LOW to HIGH, not 'TEXT'".
CLI::Validator WholeNumber(uint32_t low, uint32_t high);
// The driver, loaded when a command first needs it; null (with the reason printed)
// when it cannot be.
const DriverEntries* Driver();
// --dpi, --verify (where the build can verify), and the PDF document's options
// (--title ... --keywords, and --ocr with its own where the build recognises text;
// sidecarBeside: --sidecar puts each PDF's text beside it, else it names one file).
void AddDpi(CLI::App* command, OutputOptions* options);
void AddVerify(CLI::App* command, OutputOptions* options);
// --keep-header: CALS outputs keep the driver's header exactly, without the density
// record cmptool writes into it.
void AddKeepHeader(CLI::App* command, OutputOptions* options);
// A CALS output's density record holds four digits: 0 when --dpi fits (or is not
// written, with --keep-header), else EXIT_USAGE with the reason told.
int CheckCalsDpi(const CLI::App& command, const OutputFormatRow& format, const OutputOptions& options);
void AddDocumentInfo(CLI::App* command, OutputOptions* options, bool sidecarBeside);
// The most jobs one run starts.
enum : uint32_t { MAX_JOBS = 1024 };
// With --ocr: checks the sidecar's name against output and inputs and loads the
// recognition for the languages. 0 when the run may go on, else the exit status (the
// failure told).
int PrepareRecognition(const CLI::App& command, const OutputOptions& options, const std::string& output,
                       const std::vector<std::string>& inputs);
