// The machine's name as the tool writes it into names.
#include "system.h"

const std::string& HostName() {
  static const std::string host = [] {
    char name[256] = {};
    MachineName(name, sizeof name);
    std::string text = name[0] != 0 ? name : "localhost";
    for (char& c : text) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
      if (!plain) c = '_';
    }
    return text;
  }();
  return host;
}
