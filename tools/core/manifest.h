// The manifest: one JSON object per input (JSON Lines), written and flushed as each
// input ends, so that a run cut short leaves a line for every input it finished. A
// resumed run appends.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include "tool.h"

struct ManifestEntry {
  std::string input;
  std::string output;
  std::string inputSha256;   // "" when not known: written as null
  std::string outputSha256;
  bool pageKnown = false;    // width, length and codedBytes are null otherwise
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t codedBytes = 0;
  const char* status = "converted";  // "converted", "skipped" or "failed"
  std::string error;         // "" for none: written as null
};

class Manifest {
 public:
  ~Manifest();
  // Opens path for appending and locks it for the life of this object (a second run
  // with the same manifest is refused); a last line cut short by a crash is ended
  // first, so that the next line stands on its own.
  bool Open(const std::string& path, Failure* failure);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes entry's line and flushes it; false when the file cannot be written, with
  // failure saying why (a full disk as ERR_DISK_FULL).
  bool Write(const ManifestEntry& entry, Failure* failure);
  // Held while the process ends on a signal, so that no line is left half written;
  // taken there with a timeout, since a writer may be blocked for good.
  std::timed_mutex& Lock() { return lock_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  std::timed_mutex lock_;
};
