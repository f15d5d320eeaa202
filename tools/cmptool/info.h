// info: a page's properties, in every build.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

// Prints input's page properties; false with failure set when it cannot be read.
bool PrintInfo(const DriverEntries& driver, const std::string& input, bool json, Failure* failure);
