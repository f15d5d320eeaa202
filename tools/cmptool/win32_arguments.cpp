// The command line split as the C runtime splits it, and its wildcards expanded as
// Windows programs expand them: only unquoted ones, only in an argument's last
// component, matched case-blind against each name's long form (FindFirstFileA also
// matches the short 8.3 names, which would let "*.cmp" find "page.cmpx").
#include <algorithm>

#include "arguments.h"
#include "viv_errors.h"
#include "viv_win.h"

namespace {

struct Word {
  std::string text;
  bool wild = false;  // a * or ? outside quotes
};

// The C runtime's rules: white space separates; 2n backslashes and a quote are n
// backslashes and open or close quoting; 2n+1 backslashes and a quote are n and a
// literal quote; "" inside quotes is a literal quote; other backslashes stand. The
// program's name, the first word, ends at the first quote or space that closes it.
std::vector<Word> SplitCommandLine(const char* line) {
  std::vector<Word> words;
  const char* p = line;
  Word program;
  bool quoted = false;
  for (; *p != 0 && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '"')
      quoted = !quoted;
    else
      program.text += *p;
  }
  words.push_back(program);
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    Word word;
    quoted = false;
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t slashes = 0;
        while (*p == '\\') ++slashes, ++p;
        if (*p == '"') {
          word.text.append(slashes / 2, '\\');
          if (slashes % 2 == 1) word.text += *p++;
        } else {
          word.text.append(slashes, '\\');
        }
        continue;
      }
      if (*p == '"') {
        if (quoted && p[1] == '"') {
          word.text += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      if (!quoted && (*p == '*' || *p == '?')) word.wild = true;
      word.text += *p++;
    }
    words.push_back(word);
  }
  return words;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// pattern's * (any run) and ? (one character) against name, case-blind.
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != 0) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern != 0 && Lower(*pattern) == Lower(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

bool LessCaseBlind(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

// The names pattern matches, its folder part kept as written, in name order.
std::vector<std::string> Expand(const std::string& pattern) {
  const size_t cut = pattern.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  const std::string last = pattern.substr(folder.size());
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != ".." && Matches(last.c_str(), name.c_str())) names.push_back(folder + name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end(), LessCaseBlind);
  return names;
}

}  // namespace

bool ProgramArguments(int argc, char** argv, std::vector<std::string>* arguments, Failure* failure) {
  const char* line = GetCommandLineA();
  if (line == nullptr) {
    arguments->assign(argv, argv + argc);
    return true;
  }
  arguments->clear();
  for (const Word& word : SplitCommandLine(line)) {
    // Options, and URLs, whose ? starts a query, are never patterns.
    const bool pattern = word.wild && arguments->size() > 0 && word.text[0] != '-' &&
                         word.text.find("://") == std::string::npos;
    if (!pattern) {
      arguments->push_back(word.text);
      continue;
    }
    const std::vector<std::string> names = Expand(word.text);
    if (names.empty()) return Fail(failure, word.text, ERR_NOT_FOUND, "no file matches the pattern");
    arguments->insert(arguments->end(), names.begin(), names.end());
  }
  return true;
}
