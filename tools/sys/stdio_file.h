// A stdio stream that closes itself: for files the tool opens and reads or writes
// within one function or object.
#pragma once

#include <stdio.h>

#include <memory>

struct StdioCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using StdioFile = std::unique_ptr<FILE, StdioCloser>;
