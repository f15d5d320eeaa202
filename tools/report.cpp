// Failures as the user reads them: what failed, why, and the driver's name and
// number of the code.
#include <stdio.h>

#include <algorithm>

#include "tool.h"
#include "viv_errors.h"

// The result is always false, so a caller can record a failure and return it in one statement. An
// empty message is replaced by the code's own text.
bool Fail(Failure* failure, const std::string& subject, int32_t code, const std::string& message) {
  failure->subject = subject;
  failure->code = code;
  failure->message = message.empty() ? CodeText(code) : message;
  return false;
}

std::string CodeText(int32_t code) {
  const VivErrorInfo* info = VivErrorLookup(code);
  return info != nullptr ? info->text : "error " + std::to_string(code);
}

std::string Redacted(const std::string& text) {
  std::string shown;
  size_t from = 0;
  for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", from)) {
    const size_t start = scheme + 3;
    const size_t end = std::min(text.find_first_of("/?# \t\n", start), text.size());
    // The last '@' before end counts, so a password holding one is covered whole: "a:p@q@h"
    // becomes "a:***@h".
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    const size_t colon = text.find(':', start);
    shown.append(text, from, start - from);
    from = start;
    if (at != std::string::npos && at >= start && at < end && colon < at) {
      // user:password@host: the password goes, the user stays.
      shown.append(text, start, colon + 1 - start);
      shown += "***";
      // The '@' itself is left for the next append.
      from = at;
    }
  }
  shown.append(text, from, std::string::npos);
  return shown;
}

// Redaction is applied only to the printed copies; the Failure keeps its full text.
void Report(const Failure& failure) {
  const std::string subject = Redacted(failure.subject);
  const std::string message = Redacted(failure.message);
  const VivErrorInfo* info = VivErrorLookup(failure.code);
  if (info != nullptr) {
    fprintf(stderr, "cmptool: %s: %s (%s, %d)\n", subject.c_str(), message.c_str(), info->name,
            static_cast<int>(failure.code));
  } else {
    fprintf(stderr, "cmptool: %s: %s (%d)\n", subject.c_str(), message.c_str(), static_cast<int>(failure.code));
  }
}

void Note(const std::string& subject, const std::string& text) {
  fprintf(stderr, "cmptool: %s: note: %s\n", Redacted(subject).c_str(), Redacted(text).c_str());
}
