// The formats cmptool writes, one row each: what the to-* commands and convert offer,
// what an output's name may say, and the writer that makes it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tool.h"

// What an output holds, for the checks of its name; the row's index in OUTPUT_FORMATS.
enum OutputFormat : uint8_t { OUTPUT_TIFF, OUTPUT_PDF, OUTPUT_PNG, OUTPUT_CALS, OUTPUT_TEXT };

// Writes the pages of inputs (one page each, in order) to output. Every input's and
// the output's failure joins failures; true when the output was written (without the
// pages that failed). Formats of one page are given one input.
using OutputWriter = bool (*)(const DriverEntries& driver, const std::vector<std::string>& inputs,
                              const std::string& output, const OutputOptions& options,
                              std::vector<Failure>* failures);

struct OutputFormatRow {
  OutputFormat format;
  const char* name;           // convert --to NAME and the command to-NAME
  const char* what;           // how a message names such a file: "a TIFF"
  const char* noun;           // how an option's help names it: "TIFF"
  const char* extensions[3];  // lower case, the first the one outputs are given
  const char* summary;        // to-NAME's line in cmptool --help
  OutputWriter write;         // null for a file no command makes alone (--ocr's sidecar)
  bool streams;               // written front to back, so "-" (standard output) may take it
  bool verifiable;            // --verify reads it back
  bool manyPages;             // a page per input; else one input
  bool takesDpi;              // --dpi
  bool keepsFillOrder;        // --keep-fill-order
  bool documentInfo;          // --title, --author, --subject, --keywords and --ocr
  bool imageInputs;           // reads TIFF and PNG inputs too
};

// Every format, indexed by OutputFormat.
extern const OutputFormatRow OUTPUT_FORMATS[5];

// True when format is written as a command's output.
bool Writes(const OutputFormatRow& format);
// The written format called name, or null.
const OutputFormatRow* FormatNamed(const std::string& name);
