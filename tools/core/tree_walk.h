// convert's inputs: the names given, and with -r the .cmp pages inside the folders
// given, each with the path its output takes under the output folder.
#pragma once

#include <string>
#include <vector>

#include "fs.h"
#include "tool.h"

enum : size_t { NOT_WALKED = static_cast<size_t>(-1) };

struct WalkedInput {
  std::string input;     // as the user is told of it
  std::string relative;  // '/'-separated: the page's path inside its tree, or its file
                         // name when it was named itself; its output's place and its shard
  size_t tree = NOT_WALKED;  // the tree it was found in, or NOT_WALKED for a name given
  std::string inside;        // '/'-separated: where the file itself is inside that tree,
                             // the links inside the tree the walk followed resolved
  FileIdentity identity;     // Win32: the file the walk found there
};

// The inputs in order: each name as it stands, and (with recursive) every file named
// *.cmp (any case) inside each folder named, depth first and in byte order of names.
// A link is followed only to a place inside the folder being walked; a link out of it
// and a folder that leads back to one being walked are told in notes and not walked.
// skipFolder (may be "") is never walked: the output folder inside an input tree.
// A folder named without recursive, or one that cannot be read, is a failure. Each
// tree walked is held open in trees, for its pages to be opened relative to it.
void CollectInputs(const std::vector<std::string>& names, bool recursive, const std::string& skipFolder,
                   std::vector<WalkedInput>* inputs, std::vector<FolderHandle>* trees, std::vector<Failure>* failures,
                   std::vector<Failure>* notes);
// The walked input's file, opened relative to its tree's folders without following a
// link, for reading (on Win32 only while it is still the file the walk found, which
// also tells a link Wine followed); -1 with failure set.
int OpenWalkedInput(const WalkedInput& input, const std::vector<FolderHandle>& trees, Failure* failure);
