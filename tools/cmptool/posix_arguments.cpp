// The arguments as the shell gave them: it has expanded their wildcards.
#include "arguments.h"

bool ProgramArguments(int argc, char** argv, std::vector<std::string>* arguments, Failure*) {
  arguments->assign(argv, argv + argc);
  return true;
}
