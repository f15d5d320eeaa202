// The table of output formats.
#include "output_formats.h"

#include <string.h>

const OutputFormatRow OUTPUT_FORMATS[5] = {
    // format, name, what, noun, extensions, summary, writer,
    // streams, verifiable, manyPages, takesDpi, keepsFillOrder, documentInfo, imageInputs
    {OUTPUT_TIFF, "tiff", "a TIFF", "TIFF", {".tif", ".tiff", nullptr},
     "one Group 4 TIFF, a page per input in input order, bytes unchanged but for the bit order", WriteTiff,
     false, true, true, true, true, false, false},
    {OUTPUT_PDF, "pdf", "a PDF", "PDF", {".pdf", nullptr, nullptr},
     "one PDF, a page per input, Group 4 embedded without decoding", WritePdf,
     true, true, true, true, false, true, false},
    {OUTPUT_PNG, "png", "a PNG", "PNG", {".png", nullptr, nullptr},
     "the page decoded to a 1-bit grey PNG, black on white; a damaged page fails", WritePng,
     true, true, false, true, false, false, false},
    {OUTPUT_CALS, "cals", "a CALS file", "CALS file", {".cal", ".cals", ".ct1"},
     "a CALS Type 1 file through the driver's write path, from a .CMP page", WriteCals,
     false, true, false, true, false, false, true},
    {OUTPUT_TEXT, "text", "text", "text", {".txt", nullptr, nullptr}, "", nullptr,
     true, false, false, false, false, false, false},
};

bool Writes(const OutputFormatRow& format) { return format.write != nullptr; }

const OutputFormatRow* FormatNamed(const std::string& name) {
  for (const OutputFormatRow& format : OUTPUT_FORMATS)
    if (format.write != nullptr && name == format.name) return &format;
  return nullptr;
}
