// The table of commands: each row made by the command's own file.
#include "command_table.h"

std::vector<Command> Commands() {
  std::vector<Command> commands = {InfoCommand(), CheckCommand()};
  for (const OutputFormatRow& format : OUTPUT_FORMATS)
    if (format.write != nullptr) commands.push_back(ToFormatCommand(format));
  commands.push_back(ConvertCommand());
  return commands;
}
