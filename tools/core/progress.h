// convert's word on standard error while it runs: on a terminal a bar with pages per
// second and the time left, redrawn a few times a second; with verbose a line per
// input instead of the bar; with quiet nothing but the failures. Standard output is
// left to results.
#pragma once

#include <stdint.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tool.h"

class Progress {
 public:
  enum Level { QUIET, NORMAL, VERBOSE };
  Progress(Level level, uint64_t total);

  // One input has ended: its failures (if any) are told, and with verbose its line.
  void Ended(const std::string& input, const std::string& output, const char* status,
             const std::vector<Failure>& failures);
  // Something to tell that belongs to no input's end (a link not followed).
  void Note(const Failure& note);
  // Clears the bar; held by an interruption, which ends the process holding it.
  void Clear();
  std::timed_mutex& Lock() { return lock_; }

 private:
  void Draw(bool force);

  Level level_;
  bool bar_;
  uint64_t total_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
  std::timed_mutex lock_;
};
