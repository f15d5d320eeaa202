// Helpers of the URL tests (url_support.h).
#include "url/url_support.h"

#include "support/word_size.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ready_line.h"
#endif

// Creates a document only to ask the driver for its IO table; nothing is opened, and the document
// is freed before the table is returned.
IOFns DefaultIO() {
  DocHandle doc;
  IOFns io{};
  EXPECT_EQ(Driver().New(doc.Out()), 0);
  EXPECT_EQ(Driver().GetIO(doc, &io), 0);
  doc.Free();
  return io;
}

// Opens the document, then its page, and reads step bytes at a time. result carries the first
// failing call's code, or the driver's error if a read fails; bytes read before such a failure
// stay in bytes.
DocumentRead ReadDocument(const std::string& name, const std::string* base, uint32_t step) {
  DocumentRead out;
  DocHandle doc;
  EXPECT_EQ(Driver().New(doc.Out()), 0);
  if (doc == nullptr) return out;
  const TagList tags = Driver().Tags(doc);
  SetTagText(tags, TAG_FILE_NAME, name);
  // The tag carries a bare address, so the caller's string must stay alive and unchanged while the
  // driver may use it.
  if (base != nullptr && ADDRESS_FITS_TAG) {
    // On the 32-bit build the LONG tag's value is the address of the text.
    SetTagValue(tags, TAG_BASE_URL, AddressTag(base->c_str()));
  } else if (base != nullptr) {
    // Elsewhere a BaseUrl tag of ASCII type holds the text, found before the LONG one
    // the driver made because it was added last.
    EXPECT_EQ(TagListAdd(tags, TagCreate(TAG_BASE_URL, TYPE_ASCII, 0)), 0);
    SetTagText(tags, TAG_BASE_URL, *base);
  }
  out.result = Driver().Open(doc);
  if (out.result == 0) {
    CmpPage* page = nullptr;
    out.result = Driver().PageOpen(doc, &page, 1, 0);
    if (out.result == 0) {
      std::vector<uint8_t> chunk(step);
      for (;;) {
        const int32_t got = Driver().PageRead(page, chunk.data(), step);
        // A negative count with ERR_END_OF_DATA is a normal end and leaves result at 0; any other
        // error replaces it.
        if (got < 0) {
          if (Driver().Error(doc) != ERR_END_OF_DATA) out.result = Driver().Error(doc);
          break;
        }
        out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + got);
        // Zero bytes also ends the loop, which would otherwise spin on a driver that keeps
        // returning 0.
        if (got == 0) break;
      }
      Driver().PageClose(page);
    }
    Driver().Close(doc);
  }
  doc.Free();
  return out;
}

std::vector<uint8_t> UrlPattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, while byte 256 is 1792 + 1,
  // which truncates to 1. Data shifted by 256 bytes therefore doesn't compare equal.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

#if !defined(_WIN32)
namespace fs = std::filesystem;

UrlServer::~UrlServer() { Stop(); }

// mode is both an argument to the server script and the scheme that Url puts in front; log is kept
// for Requests to read.
bool UrlServer::Start(const std::string& mode, const std::string& root, const std::string& log,
                      const std::vector<std::string>& extra) {
  scheme_ = mode;
  log_ = log;
  std::vector<std::string> args = {"/usr/bin/python3", VIV_URL_SERVER, mode, root, log};
  args.insert(args.end(), extra.begin(), extra.end());
  // Wait for the ready line, never for a time: a server that dies closes the pipe.
  std::string line;
  pid_ = StartUntilReadyLine(args, 30000, &line);
  if (pid_ < 0) {
    ADD_FAILURE() << "cannot start " << VIV_URL_SERVER;
    return false;
  }
  // An empty or different line fails the match too. A child was started by now, so this path has
  // to stop it, unlike the one above.
  if (sscanf(line.c_str(), "READY %d", &port) != 1) {
    ADD_FAILURE() << mode << " server did not come up: " << line;
    Stop();
    return false;
  }
  return true;
}

void UrlServer::Stop() {
  StopChild(pid_);
  // Forgets the old pid, so the destructor running after an explicit Stop can't hand StopChild a
  // number the system may have reused.
  pid_ = -1;
}

std::string UrlServer::Url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port) + "/" + path;
}

// Reads the log afresh at each call, so the result covers what has been written so far; a log that
// can't be opened gives an empty list.
std::vector<std::string> UrlServer::Requests() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a program to its end; its exit status, or -1.
static int RunProgram(const std::vector<std::string>& args) {
  // argv needs writable char pointers, and they point into these copies, so copy must stay
  // unchanged until the spawn.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit status and counts as -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool MakeCertificate(const std::string& cert, const std::string& key, const std::string& names) {
  return RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                     "-subj", "/CN=vivere test", "-addext", "subjectAltName=" + names, "-keyout",
                     key, "-out", cert}) == 0;
}

// Lists subfolders as well as files, by last path component only and in no set order.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  if (!fs::exists(folder, error)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

bool AnyFileHolds(const std::string& folder, const std::string& text) {
  std::error_code error;
  if (!fs::exists(folder, error)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream all;
    // Loads the whole file, so a match can't be missed across a chunk border.
    all << in.rdbuf();
    if (all.str().find(text) != std::string::npos) return true;
  }
  return false;
}
#endif
