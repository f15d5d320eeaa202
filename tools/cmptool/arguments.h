// The program's arguments as the user meant them. On Windows a program expands the
// wildcards of its command line itself (the shell leaves "*.cmp" as it stands):
// every unquoted argument holding * or ? that is not an option or a URL becomes the
// names it matches, case-blind, in name order. Elsewhere the shell has done it and
// the arguments stand as given.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

// The arguments, the program's name first. False with failure naming the pattern when
// one matches nothing.
bool ProgramArguments(int argc, char** argv, std::vector<std::string>* arguments, Failure* failure);
