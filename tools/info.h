// info and convert, the commands every build has.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

// Prints input's page properties; false with failure set when it cannot be read.
bool PrintInfo(const DriverEntries& driver, const std::string& input, bool json, Failure* failure);

// What convert writes for each input.
enum ConvertTarget { TO_TIFF, TO_PDF, TO_PNG, TO_CALS };

// One output per input in folder, jobs at once; a progress line on standard error
// when it is a terminal, a summary at the end. True when every input converted.
bool Convert(const DriverEntries& driver, ConvertTarget target, const std::string& folder,
             const std::vector<std::string>& inputs, uint32_t jobs, const OutputOptions& options);

// True when path names an existing folder.
bool IsFolder(const std::string& path);
