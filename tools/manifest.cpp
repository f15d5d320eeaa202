// Manifest lines through nlohmann-json; names that are not UTF-8 have their bad bytes
// replaced, and say so.
#include "manifest.h"

#include <errno.h>
#include <string.h>

#include <nlohmann/json.hpp>

#include "viv_errors.h"

namespace {

// Turns an empty string into JSON null, so that every line carries the same keys whether or not a
// value is known.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

// file_ is still null when Open was never called or could not open the path.
Manifest::~Manifest() {
  if (file_ != nullptr) fclose(file_);
}

// Mode "a+b" creates a missing file, keeps existing lines, and allows the last byte to be read
// while every write still goes to the end.
bool Manifest::Open(const std::string& path, Failure* failure) {
  file_ = fopen(path.c_str(), "a+b");
  if (file_ == nullptr) {
    const int error = errno;
    return Fail(failure, path, ERR_CREATE, std::string("cannot open the manifest: ") + strerror(error));
  }
  // An empty file has no last byte to inspect, so it is left as it is.
  if (fseeko(file_, 0, SEEK_END) == 0 && ftello(file_) > 0 && fseeko(file_, -1, SEEK_END) == 0) {
    const int last = fgetc(file_);
    // C requires a repositioning between a read and a following write on the same stream.
    fseeko(file_, 0, SEEK_END);
    if (last != '\n' && fputc('\n', file_) == EOF) return Fail(failure, path, ERR_WRITE, "cannot write the manifest");
  }
  fflush(file_);
  return true;
}

bool Manifest::Write(const ManifestEntry& entry) {
  nlohmann::ordered_json line = {
      {"input", entry.input},
      {"output", TextOrNull(entry.output)},
      {"inputSha256", TextOrNull(entry.inputSha256)},
      {"outputSha256", TextOrNull(entry.outputSha256)},
      {"width", entry.pageKnown ? nlohmann::ordered_json(entry.width) : nlohmann::ordered_json(nullptr)},
      {"length", entry.pageKnown ? nlohmann::ordered_json(entry.length) : nlohmann::ordered_json(nullptr)},
      {"codedBytes", entry.pageKnown ? nlohmann::ordered_json(entry.codedBytes) : nlohmann::ordered_json(nullptr)},
      {"status", entry.status},
      {"error", TextOrNull(entry.error)},
  };
  std::string text;
  try {
    // Strict dumping throws on text that is not UTF-8, which leads to the handler below.
    text = line.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    // A name that is not UTF-8: its bad bytes replaced, and the line says so.
    line["namesNotUtf8"] = true;
    text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  // Taken only once the text is complete, so threads wait for each other just during the write and
  // flush, and their lines cannot mix.
  std::lock_guard<std::mutex> hold(lock_);
  return fwrite(text.data(), 1, text.size(), file_) == text.size() && fflush(file_) == 0;
}
