// convert: many inputs, or the pages of folder trees, into one folder, one output each,
// several jobs at once; resumable, with a manifest, a shard of a tree, and verification.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "output_formats.h"
#include "progress.h"
#include "shard.h"
#include "tool.h"

struct ConvertOptions {
  const OutputFormatRow* format = &OUTPUT_FORMATS[OUTPUT_CALS];  // what each input becomes
  std::string folder;        // where the outputs go
  uint32_t jobs = 1;
  bool recursive = false;    // -r: folders given are walked for their .cmp pages
  bool skipExisting = false; // an input whose output is there is skipped
  std::string manifest;      // "" for none
  Shard shard;               // 1/1: every input
  Progress::Level level = Progress::NORMAL;
  OutputOptions output;
};

// Converts inputs as options say, printing the summary on standard output. True when
// no input failed.
bool Convert(const DriverEntries& driver, const std::vector<std::string>& inputs, const ConvertOptions& options);

// True when path names an existing folder.
bool IsFolder(const std::string& path);
