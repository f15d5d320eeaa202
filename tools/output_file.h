// An output written under a temporary name in its own folder and renamed over the
// final name only when complete, so that no reader ever sees a partial file and an
// existing file is replaced only by a whole one.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>

#include "tool.h"

class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path) {}
  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes a new temporary file beside the output, open for writing and reading at
  // Stream().
  bool Create(Failure* failure);
  FILE* Stream() const { return stream_; }
  // Closes the stream, for writers that open the temporary file themselves.
  void CloseStream();
  // The temporary file's name, for writers that open it themselves.
  const std::string& TempPath() const { return temp_; }
  // Closes the stream (if still ours) and renames the file to the output's name.
  bool Commit(Failure* failure);

 private:
  std::string path_;
  std::string temp_;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's, which it outlives
  uint64_t* hashedEnd_ = nullptr;  // the hashed stream's size, when it is one
  bool committed_ = false;
};
