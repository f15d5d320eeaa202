// Failures as the user reads them: what failed, why, and the driver's name and
// number of the code.
#include <stdio.h>

#include <algorithm>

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

namespace {

// Where the user-information of the URL whose "//" ends at start lies: [start, *at)
// with *at its last '@' before the first '/', '?' or '#' (as a URL parser finds it);
// false when the URL has none. *end is where its authority ends.
bool UserInformation(const std::string& text, size_t start, size_t* at, size_t* end) {
  *end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t last = *end > start ? text.rfind('@', *end - 1) : std::string::npos;
  if (last == std::string::npos || last < start) return false;
  *at = last;
  return true;
}

// A control character as the escape a terminal shows as text: \xNN for a byte of its
// own, \u00NN for a C1 control, which UTF-8 codes as two bytes.
void AppendEscape(std::string* shown, uint8_t code, bool unicode) {
  static const char HEX[] = "0123456789abcdef";
  *shown += unicode ? "\\u00" : "\\x";
  *shown += HEX[code >> 4];
  *shown += HEX[code & 0xf];
}

}  // namespace

std::string Redacted(const std::string& text, NameUse use) {
  // Passwords first: the part after the user's name in each URL's user-information.
  std::string masked;
  size_t from = 0;
  for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", from)) {
    const size_t start = scheme + 3;
    size_t at = 0, end = 0;
    masked.append(text, from, start - from);
    from = start;
    if (UserInformation(text, start, &at, &end)) {
      const size_t colon = text.find(':', start);
      if (colon < at) {
        masked.append(text, start, colon + 1 - start);
        masked += "***";
        from = at;
      }
    }
  }
  masked.append(text, from, std::string::npos);
  if (use == NAME_STORED) return masked;
  // Then what a terminal would act on: C0 controls, DEL and the C1 controls (as UTF-8).
  std::string shown;
  shown.reserve(masked.size());
  for (size_t i = 0; i < masked.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(masked[i]);
    const uint8_t next = i + 1 < masked.size() ? static_cast<uint8_t>(masked[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f) {
      AppendEscape(&shown, c, false);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      AppendEscape(&shown, next, true);
      ++i;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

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

// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool IsUtf8(const std::string& text) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = at + text.size();
  while (at < end) {
    const unsigned char lead = *at++;
    if (lead < 0x80) continue;
    size_t more = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - at) < more) return false;
    for (size_t i = 0; i < more; ++i, ++at) {
      if ((*at & 0xC0) != 0x80) return false;
      value = (value << 6) | (*at & 0x3F);
    }
    if ((more == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (more == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
  }
  return true;
}
