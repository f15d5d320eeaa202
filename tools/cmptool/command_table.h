// The commands of cmptool, one table of them (commands.h has a row's shape).
#pragma once

#include <vector>

#include "commands.h"

// Every command, in the order cmptool --help lists them: info, check, a to-NAME for
// each format this build writes, convert.
std::vector<Command> Commands();
