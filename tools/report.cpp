// Failures as the user reads them: what failed, why, and the driver's name and
// number of the code.
#include <stdio.h>

#include "tool.h"
#include "viv_errors.h"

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

void Report(const Failure& failure) {
  const VivErrorInfo* info = VivErrorLookup(failure.code);
  if (info != nullptr) {
    fprintf(stderr, "cmptool: %s: %s (%s, %d)\n", failure.subject.c_str(), failure.message.c_str(),
            info->name, static_cast<int>(failure.code));
  } else {
    fprintf(stderr, "cmptool: %s: %s (%d)\n", failure.subject.c_str(), failure.message.c_str(),
            static_cast<int>(failure.code));
  }
}
