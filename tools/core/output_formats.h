// The formats cmptool writes, one row each: what the to-* commands and convert offer,
// what an output's name may say, the writer that makes it and how --verify reads it
// back. A new format is its enumerator and row here, its writer's file and its line
// in tools/CMakeLists.txt.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tool.h"

// What an output holds, for the checks of its name; the row's index in OUTPUT_FORMATS.
enum OutputFormat : uint8_t { OUTPUT_TIFF, OUTPUT_PDF, OUTPUT_PNG, OUTPUT_CALS, OUTPUT_TEXT, OUTPUT_FORMAT_COUNT };

// Writes the pages of inputs (one page each, in order) to output. Every input's and
// the output's failure joins failures; true when the output was written (without the
// pages that failed). Formats of one page are given one input.
using OutputWriter = bool (*)(const DriverEntries& driver, const std::vector<std::string>& inputs,
                              const std::string& output, const OutputOptions& options,
                              std::vector<Failure>* failures);

// Where an output holds a page's coded bytes, as its own reader finds them.
struct WrittenPage {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t fillOrder = 1;
};

// How --verify reads an output back (verify.h): a format that holds the coded bytes
// finds its pages in the file (fd, a descriptor of its own over the temporary), which
// are then compared byte for byte with each input's; a format that holds decoded
// pels compares them with its one input's page decoded. Both null: not verifiable.
struct ReadBack {
  bool (*findPages)(int fd, std::vector<WrittenPage>* pages, std::string* why);
  bool (*compareDecoded)(const DriverEntries& driver, int fd, const std::string& temporary,
                         const std::string& output, const std::string& input, std::vector<Failure>* failures);
};

// What else a format does, a bit each.
enum FormatTrait : uint32_t {
  STREAMS = 1 << 0,           // written front to back, so "-" (standard output) may take it
  MANY_PAGES = 1 << 1,        // a page per input; else one input
  TAKES_DPI = 1 << 2,         // --dpi
  KEEPS_FILL_ORDER = 1 << 3,  // --keep-fill-order, the fill order written and read back
  DOCUMENT_INFO = 1 << 4,     // --title, --author, --subject, --keywords and --ocr
  IMAGE_INPUTS = 1 << 5,      // reads TIFF and PNG inputs too
};

struct OutputFormatRow {
  OutputFormat format;
  const char* name;           // convert --to NAME and the command to-NAME
  const char* what;           // how a message names such a file: "a TIFF"
  const char* noun;           // how an option's help names it: "TIFF"
  const char* extensions[3];  // lower case, the first the one outputs are given
  const char* summary;        // to-NAME's line in cmptool --help
  OutputWriter write;         // null for a file no command makes alone (--ocr's sidecar)
  ReadBack readBack;          // what --verify does with it
  uint32_t traits;            // FormatTrait bits

  constexpr bool Has(FormatTrait trait) const { return (traits & trait) != 0; }
  constexpr bool Verifiable() const { return readBack.findPages != nullptr || readBack.compareDecoded != nullptr; }
};

// Each format's writer (its own file) and read-back.
bool WriteTiff(const DriverEntries& driver, const std::vector<std::string>& inputs, const std::string& output,
               const OutputOptions& options, std::vector<Failure>* failures);
bool WritePdf(const DriverEntries& driver, const std::vector<std::string>& inputs, const std::string& output,
              const OutputOptions& options, std::vector<Failure>* failures);
bool WritePng(const DriverEntries& driver, const std::vector<std::string>& inputs, const std::string& output,
              const OutputOptions& options, std::vector<Failure>* failures);
bool WriteCals(const DriverEntries& driver, const std::vector<std::string>& inputs, const std::string& output,
               const OutputOptions& options, std::vector<Failure>* failures);
bool TiffPages(int fd, std::vector<WrittenPage>* pages, std::string* why);
bool PdfPages(int fd, std::vector<WrittenPage>* pages, std::string* why);
bool CalsPages(int fd, std::vector<WrittenPage>* pages, std::string* why);
bool ComparePng(const DriverEntries& driver, int fd, const std::string& temporary, const std::string& output,
                const std::string& input, std::vector<Failure>* failures);

// Every format, indexed by OutputFormat.
inline constexpr OutputFormatRow OUTPUT_FORMATS[] = {
    {OUTPUT_TIFF, "tiff", "a TIFF", "TIFF", {".tif", ".tiff", nullptr},
     "one Group 4 TIFF, a page per input in input order, bytes unchanged but for the bit order", WriteTiff,
     {TiffPages, nullptr}, MANY_PAGES | TAKES_DPI | KEEPS_FILL_ORDER},
    {OUTPUT_PDF, "pdf", "a PDF", "PDF", {".pdf", nullptr, nullptr},
     "one PDF, a page per input, Group 4 embedded without decoding", WritePdf,
     {PdfPages, nullptr}, STREAMS | MANY_PAGES | TAKES_DPI | DOCUMENT_INFO},
    {OUTPUT_PNG, "png", "a PNG", "PNG", {".png", nullptr, nullptr},
     "the page decoded to a 1-bit grey PNG, black on white; a damaged page fails", WritePng,
     {nullptr, ComparePng}, STREAMS | TAKES_DPI},
    {OUTPUT_CALS, "cals", "a CALS file", "CALS file", {".cal", ".cals", ".ct1"},
     "a CALS Type 1 file through the driver's write path, from a .CMP page", WriteCals,
     {CalsPages, nullptr}, TAKES_DPI | IMAGE_INPUTS},
    {OUTPUT_TEXT, "text", "text", "text", {".txt", nullptr, nullptr}, "", nullptr, {nullptr, nullptr}, STREAMS},
};

// Row i is format i, every format has its row, and each has a name and an extension.
constexpr bool FormatTableHolds() {
  for (uint32_t i = 0; i < sizeof OUTPUT_FORMATS / sizeof OUTPUT_FORMATS[0]; ++i) {
    const OutputFormatRow& row = OUTPUT_FORMATS[i];
    if (row.format != i || row.name == nullptr || row.extensions[0] == nullptr) return false;
  }
  return sizeof OUTPUT_FORMATS / sizeof OUTPUT_FORMATS[0] == OUTPUT_FORMAT_COUNT;
}
static_assert(FormatTableHolds(), "OUTPUT_FORMATS: row i must be format i, each with a name and an extension");

// A format that is written has a read-back. This compares functions' addresses with
// null, which GCC cannot fold in a constant expression under the undefined-behaviour
// sanitizer, so the tool tests check it rather than a static_assert.
inline bool EveryWrittenFormatVerifiable() {
  for (const OutputFormatRow& row : OUTPUT_FORMATS)
    if (row.write != nullptr && !row.Verifiable()) return false;
  return true;
}

// True when format is written as a command's output.
bool Writes(const OutputFormatRow& format);
// The written format called name, or null.
const OutputFormatRow* FormatNamed(const std::string& name);
