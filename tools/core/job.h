// What convert records of the one input a thread is converting: the page's size and
// the digests of the input and output bytes taken as they pass. The code that reads
// the page and writes the output fills it in when a record is active on its thread,
// so that no command's arguments change for it.
#pragma once

#include <stdint.h>

#include <string>

#include "sha256.h"

struct JobRecord {
  bool wantHashes = false;
  PassingHash input;             // the input file's bytes as the driver reads them
  PassingHash output{true};      // the output's bytes as they are written
  uint64_t inputSize = 0;        // the input file's size, as the driver learned it
  bool inputSeen = false;        // the driver opened the input through the hashing table
  std::string inputSha256;       // "" when not known
  std::string outputSha256;
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t codedBytes = 0;
  bool pageKnown = false;
  // The input, when it was opened by the tool and lent to the driver: the name it is
  // given as, and the name the driver opens it by instead.
  std::string lentFor;
  std::string lentName;
};

// The record of the calling thread's input, or null when none is active.
JobRecord* ActiveJob();

// Makes record the calling thread's while it lives.
class ActiveJobScope {
 public:
  explicit ActiveJobScope(JobRecord* record);
  ~ActiveJobScope();
  ActiveJobScope(const ActiveJobScope&) = delete;
  ActiveJobScope& operator=(const ActiveJobScope&) = delete;

 private:
  JobRecord* previous_;
};
