// Outputs and the rules they keep. An output is checked before anything is written:
// it is never one of the inputs (same file, whatever name or link reaches it), never a
// .CMP name, never named for another format the tool writes, and "-" (standard output)
// only for a format that is written front to back. What stands at its name must be a
// regular file or nothing: devices, FIFOs, folders and links are refused, never
// replaced. The output is written under a temporary name in its own folder, through
// the descriptor that made that name (never reopened by name, so a link swapped in
// there is never followed), and renamed over the final name only when complete, only
// if the name still holds the file that was written; a file it replaces keeps its
// permission bits. The temporary is made, checked and renamed by names of one
// component relative to the folder's open handle, so no link in the way is followed.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "fs.h"
#include "output_formats.h"
#include "tool.h"


// The local files among a run's inputs, by identity: URLs and "-" are none of them.
class InputFiles {
 public:
  explicit InputFiles(const std::vector<std::string>& inputs);
  // The input that path reaches, or null.
  const std::string* Find(const std::string& path) const;

 private:
  std::vector<std::pair<FileIdentity, std::string>> files_;  // sorted by identity
};

// False with failure set when output must not be written as format: see the top.
bool CheckOutputName(const std::string& output, OutputFormat format, const InputFiles& inputs,
                     Failure* failure);

// Whether outputs are made durable before they stand at their names (convert unless
// --no-sync; the other commands with --sync): the data synced before the rename and
// the folder after it; on Win32 the file flushed and renamed written through.
void SyncOutputs(bool sync);

// The failure of a page half written, which spoils the output, joins failures: the
// page's own (named for input when it names nothing) when it has one, else the
// writer's.
void AddSpoiledPage(std::vector<Failure>* failures, Failure page, const std::string& input, const Failure& writer);

class OutputFile {
 public:
  // path is the output's name, or "-" for standard output. With folder, the output is
  // made in that open folder under path's last component; without, in the folder
  // path's own name reaches.
  explicit OutputFile(const std::string& path, const FolderHandle* folder = nullptr)
      : path_(path), folder_(folder) {}
  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes a new temporary file beside the output, open for writing and reading at
  // Stream(); for "-", Stream() is standard output. Refuses a name at which something
  // other than a regular file stands.
  bool Create(Failure* failure);
  FILE* Stream() const { return stream_; }
  // The descriptor of the temporary file, for writers that write to it themselves
  // (the driver, through an I/O table that hands it this descriptor).
  int Descriptor() const;
  // The name the temporary file was made at.
  const std::string& TempPath() const { return temp_; }
  // The output's own name.
  const std::string& FinalPath() const { return path_; }
  // Flushes and closes the stream and renames the file to the output's name, if the
  // temporary name still holds the file written.
  bool Commit(Failure* failure);
  // True when the output is standard output, where a failure cannot be taken back.
  bool ToStandardOutput() const { return path_ == "-"; }

 private:
  std::string path_;
  const FolderHandle* folder_;
  FolderHandle own_;      // the folder, when it was not given
  std::string name_;      // the output's name in the folder
  std::string tempName_;  // the temporary's
  std::string temp_;      // the temporary's path, for messages and the live set
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's, which it outlives
  int fd_ = -1;  // the temporary's, which the stream holds
  bool committed_ = false;
};
