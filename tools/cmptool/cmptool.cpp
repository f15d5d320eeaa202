// cmptool: the command-line host of the .CMP driver. It loads the driver module by its
// module name, binds it through TevIFSetup and reaches pages only through the entry
// table, as an imaging toolkit does; what it writes every reader opens, and the coded
// Group 4 bytes are never decoded where no decoding is needed. main finds the command
// named on the command line in the table of commands and builds that one's options
// alone.
#include <stdio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "arguments.h"
#include "command_table.h"
#include "ocr_pages.h"
#include "temporaries.h"
#include "viv_version.h"

namespace {

const char INPUTS_HELP[] =
    "Inputs: a path, a file:// name, an http, https or ftp URL, or - for standard input.";
const char OUTPUTS_HELP[] =
    "Outputs: never an input, never a .cmp name or one naming another format; only a regular file\n"
    "or a new name is written (a device, FIFO or link there is refused), whole or not at all;\n"
    "- is standard output for PDF and PNG.";
const char EXIT_HELP[] = "Exit status: 0 done, 1 an input or output failed, 2 bad usage.";

// Usage lines as the users of libtiff's and GDAL's tools read them: each command's own
// line, its options in brackets and its names saying what goes where.
class UsageLines : public CLI::Formatter {
 public:
  void Set(const CLI::App* command, const std::string& line) { lines_[command] = line; }
  std::string make_usage(const CLI::App* command, std::string name) const override {
    const auto line = lines_.find(command);
    return line == lines_.end() ? CLI::Formatter::make_usage(command, name) : "Usage: " + line->second + "\n";
  }

 private:
  std::map<const CLI::App*, std::string> lines_;
};

// Levenshtein distance of two short words.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Names a first word that is no command as unknown, with the nearest command.
int RefuseUnknownCommand(const std::vector<Command>& commands, const std::string& word) {
  std::string nearest;
  size_t best = SIZE_MAX;
  std::string names;
  for (const Command& command : commands) {
    const size_t distance = Distance(word, command.name);
    if (distance < best) {
      best = distance;
      nearest = command.name;
    }
    names += (names.empty() ? "" : ", ") + command.name;
  }
  fprintf(stderr, "cmptool: unknown command '%s'", Redacted(word).c_str());
  if (best <= 3) fprintf(stderr, "; did you mean '%s'?", nearest.c_str());
  fprintf(stderr, "\nCommands: %s (cmptool --help)\n", names.c_str());
  return EXIT_USAGE;
}

// The commands whose options include option (a name like -v or --dpi; a value after
// "=", or after a short option's letter, left off), each made for the question alone.
std::vector<std::string> CommandsWithOption(const std::vector<Command>& commands, std::string option) {
  option = option.substr(0, option.compare(0, 2, "--") == 0 ? option.find('=') : 2);
  std::vector<std::string> names;
  for (const Command& command : commands) {
    CLI::App made;
    std::string line;
    command.setup(&made, &line);
    if (made.get_option_no_throw(option) != nullptr) names.push_back(command.name);
  }
  return names;
}

// An option before any command that is no option of the tool's own: the command it
// belongs to is named, with where it goes.
int RefuseLeadingOption(const std::vector<Command>& commands, const std::string& word) {
  const std::vector<std::string> owners = CommandsWithOption(commands, word);
  if (owners.empty()) {
    fprintf(stderr, "cmptool: unknown option '%s'; the command comes first: cmptool COMMAND [OPTIONS] ARGS...\n",
            word.c_str());
  } else {
    std::string where;
    for (size_t i = 0; i < owners.size(); ++i)
      where += std::string(i == 0 ? "" : i + 1 == owners.size() ? " or " : ", ") + "cmptool " + owners[i] + " " +
               word + " ...";
    fprintf(stderr, "cmptool: %s goes after the command it belongs to: %s\n", word.c_str(), where.c_str());
  }
  std::string names;
  for (const Command& command : commands) names += (names.empty() ? "" : ", ") + command.name;
  fprintf(stderr, "Commands: %s (cmptool --help)\n", names.c_str());
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every one leaves the signals to the watch.
  WatchInterrupts();
  std::vector<std::string> arguments;
  Failure unmatched;
  if (!ProgramArguments(argc, argv, &arguments, &unmatched)) {
    Report(unmatched);
    return EXIT_FAILED;
  }
  std::vector<char*> words;
  for (std::string& argument : arguments) words.push_back(&argument[0]);
  argc = static_cast<int>(words.size());
  words.push_back(nullptr);
  argv = words.data();
  CLI::App app("Turns .CMP pages into files every reader opens: TIFF, PDF, PNG and CALS.", "cmptool");
  auto usage = std::make_shared<UsageLines>();
  app.formatter(usage);
  app.set_version_flag("-V,--version", std::string("cmptool ") + VIV_VERSION_STRING);
  app.require_subcommand(1);
  // Options are written the same on every system: "/name" on Windows is a path (the
  // current drive's root), never an option.
  app.allow_windows_style_options(false);
  usage->Set(&app, "cmptool COMMAND [OPTIONS] ARGS...    (cmptool COMMAND --help: each command's own)");
  app.footer(std::string(INPUTS_HELP) + "\n" + OUTPUTS_HELP + "\n" + EXIT_HELP);

  // The command is the first word: only the one named is made, with its options. With
  // none named (cmptool --help, or an option first) every command is listed, without
  // options.
  const std::vector<Command> commands = Commands();
  const std::string word = argc >= 2 ? argv[1] : "";
  const auto named = std::find_if(commands.begin(), commands.end(),
                                  [&word](const Command& command) { return command.name == word; });
  if (!word.empty() && word[0] != '-' && named == commands.end()) return RefuseUnknownCommand(commands, word);
  CommandRun run;
  if (named != commands.end()) {
    CLI::App* command = app.add_subcommand(named->name, named->summary);
    std::string line;
    run = named->setup(command, &line);
    usage->Set(command, line);
  } else {
    for (const Command& command : commands) app.add_subcommand(command.name, command.summary);
    // Nothing asked: what there is to ask, as bad usage. An option first that is not
    // one of the tool's own (--help, --version) belongs after some command.
    if (argc < 2) {
      fputs(app.help().c_str(), stderr);
      return EXIT_USAGE;
    }
    if (word != "--" && app.get_option_no_throw(word.substr(0, word.find('='))) == nullptr)
      return RefuseLeadingOption(commands, word);
  }
  // A parse error names the tool and the command it was given to.
  const std::string teller = named != commands.end() ? "cmptool " + named->name : "cmptool";
  app.failure_message([teller](const CLI::App*, const CLI::Error& error) {
    return teller + ": " + error.what() + "\nRun with --help for more information.\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 names the argument it refused: shown as every name is, line by line.
    std::ostringstream told;
    std::ostringstream wrong;
    const int code = app.exit(error, told, wrong);
    fputs(told.str().c_str(), stdout);
    std::istringstream lines(wrong.str());
    for (std::string line; std::getline(lines, line);) fprintf(stderr, "%s\n", Redacted(line).c_str());
    return code == 0 ? EXIT_OK : EXIT_USAGE;
  }
  const int status = run ? run() : static_cast<int>(EXIT_USAGE);
  CloseOcrEngines();
  return status;
}
