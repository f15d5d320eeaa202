// Looking up the table of output formats.
#include "output_formats.h"

#include <string.h>

bool Writes(const OutputFormatRow& format) { return format.write != nullptr; }

const OutputFormatRow* FormatNamed(const std::string& name) {
  for (const OutputFormatRow& format : OUTPUT_FORMATS)
    if (format.write != nullptr && name == format.name) return &format;
  return nullptr;
}
