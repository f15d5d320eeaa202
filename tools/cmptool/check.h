// check: a page's verdict on standard output, a line of text or of JSON.
#pragma once

#include <string>

#include "tool.h"

// Prints input's verdict; true when the page is sound.
bool PrintCheck(const DriverEntries& driver, const std::string& input, bool json);
