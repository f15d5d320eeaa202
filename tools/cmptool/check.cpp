// check: each page decoded once and told sound or damaged (or no .CMP page at all), as
// text or JSON Lines.
#include <stdio.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "verify.h"

namespace {

// Prints input's verdict; true when the page is sound.
bool PrintCheck(const DriverEntries& driver, const std::string& input, bool json) {
  const PageVerdict verdict = CheckPage(driver, input);
  // An empty reason is what makes a page sound; the status text is only passed on to the output.
  const bool sound = verdict.reason.empty();
  if (json) {
    nlohmann::ordered_json line = {{"input", Redacted(input, NAME_STORED)}, {"status", verdict.status}};
    // A verdict of 0 by 0 leaves out all three keys, so a reader of the JSON can't count on them;
    // one nonzero side is enough to write them all.
    if (verdict.width != 0 || verdict.length != 0) {
      line["width"] = verdict.width;
      line["length"] = verdict.length;
      line["codedBytes"] = verdict.codedBytes;
    }
    // Both arms are spelled as ordered_json because a conditional needs one type; the key is there
    // for a sound page too, as null.
    line["error"] = sound ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Redacted(verdict.reason, NAME_STORED));
    // As info says it: a name that is not UTF-8 has its bad bytes replaced (U+FFFD).
    if (!IsUtf8(input)) line["fileNameNotUtf8"] = true;
    // An indent of -1 keeps the object on one line, as JSON Lines needs. With the default handler
    // dump would throw on bad UTF-8.
    printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else if (sound) {
    printf("%s: sound, %u x %u, %u coded bytes\n", Redacted(input).c_str(), verdict.width, verdict.length,
           verdict.codedBytes);
  } else {
    const bool notPage = strcmp(verdict.status, "not-cmp") == 0;
    printf("%s: %s: %s\n", Redacted(input).c_str(), notPage ? "not a .CMP page" : verdict.status,
           Redacted(verdict.reason).c_str());
  }
  // Output to a pipe or file is buffered, so without this a verdict could wait until many later
  // pages are decoded.
  fflush(stdout);
  return sound;
}

}  // namespace

Command CheckCommand() {
  return {"check",
          std::string("decode each page once with libtiff's Group 4 decoder and say whether it is sound or damaged, "
                      "and where and how (\"bad code word at row 120\", \"data ends at row 613 of 3300\"), or that a "
                      "file is not a .CMP page at all; exit 1 when any is not sound"),
          [](CLI::App* command, std::string* usage) -> CommandRun {
            *usage = "cmptool check [--json] IN...";
            // Setup returns before the command line is parsed, so the option targets live on the
            // heap and the run's lambda shares them.
            auto files = std::make_shared<std::vector<std::string>>();
            auto json = std::make_shared<bool>(false);
            command->add_option("IN", *files, "the pages")->required()->type_name("");
            command->add_flag("--json", *json,
                              "one JSON object per input (JSON Lines): input, status (sound, damaged, not-cmp: "
                              "not a .CMP page, unreadable), "
                              "width, length, codedBytes, error");
            return [command, files, json] {
              const DriverEntries* driver = Driver();
              if (driver == nullptr) return static_cast<int>(EXIT_FAILED);
              bool allSound = true;
              // PrintCheck stands left of && so that it runs for every input; the other way round,
              // the first damaged page would end the checking.
              for (const std::string& input : *files) allSound = PrintCheck(*driver, input, *json) && allSound;
              return static_cast<int>(allSound ? EXIT_OK : EXIT_FAILED);
            };
          }};
}
