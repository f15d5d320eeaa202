// check: each page decoded once and told sound or damaged, as text or JSON Lines.
#include "check.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "verify.h"

// Has CheckPage decode one page and prints the verdict on standard output, as a JSON object or a
// plain line. An empty reason counts as sound, and that is also what the caller gets back.
bool PrintCheck(const DriverEntries& driver, const std::string& input, bool json) {
  const PageVerdict verdict = CheckPage(driver, input);
  const bool sound = verdict.reason.empty();
  if (json) {
    nlohmann::ordered_json line = {{"input", input}, {"status", verdict.status}};
    if (verdict.width != 0 || verdict.length != 0) {
      line["width"] = verdict.width;
      line["length"] = verdict.length;
      line["codedBytes"] = verdict.codedBytes;
    }
    line["error"] = sound ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(verdict.reason);
    // The replace handler writes U+FFFD for bytes that are not UTF-8, which a file name may hold;
    // the default handler would throw.
    printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else if (sound) {
    printf("%s: sound, %u x %u, %u coded bytes\n", input.c_str(), verdict.width, verdict.length,
           verdict.codedBytes);
  } else {
    printf("%s: %s: %s\n", input.c_str(), verdict.status, verdict.reason.c_str());
  }
  fflush(stdout);
  return sound;
}
