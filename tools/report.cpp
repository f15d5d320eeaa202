// Failures as the user reads them: what failed, why, and the driver's name and
// number of the code.
#include <stdio.h>

#include <algorithm>

#include "tool.h"
#include "viv_errors.h"

// Sets all three fields, so nothing of an earlier failure stays; an empty message is replaced by
// CodeText's words for the code.
bool Fail(Failure* failure, const std::string& subject, int32_t code, const std::string& message) {
  failure->subject = subject;
  failure->code = code;
  failure->message = message.empty() ? CodeText(code) : message;
  return false;
}

// A code the driver's table lacks still gets words: an unlisted 999 reads "error 999".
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
    // The last @ before the authority's end counts, so an @ inside the password is hidden with it.
    // Without a colon the search gives npos, which is not below at, and the text stays whole.
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    const size_t colon = text.find(':', start);
    shown.append(text, from, start - from);
    from = start;
    if (at != std::string::npos && at >= start && at < end && colon < at) {
      // user:password@host: the password goes, the user stays.
      shown.append(text, start, colon + 1 - start);
      shown += "***";
      from = at;
    }
  }
  shown.append(text, from, std::string::npos);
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
    // C0 and C1 are left out, as they could only start overlong forms.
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
    // E0 80 80 comes to 0, an overlong form; ED A0 80 to 0xD800, a surrogate; F4 90 80 80 to
    // 0x110000, past the last code point.
    if ((more == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (more == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return false;
  }
  return true;
}
