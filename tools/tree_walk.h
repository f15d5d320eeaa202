// convert's inputs: the names given, and with -r the .cmp pages inside the folders
// given, each with the path its output takes under the output folder.
#pragma once

#include <string>
#include <vector>

#include "tool.h"

struct WalkedInput {
  std::string input;     // as the driver is given it
  std::string relative;  // '/'-separated: the page's path inside its tree, or its file
                         // name when it was named itself; its output's place and its shard
};

// The inputs in order: each name as it stands, and (with recursive) every file named
// *.cmp (any case) inside each folder named, depth first and in byte order of names.
// A link is followed only to a place inside the folder being walked; a link out of it
// and a folder that leads back to one being walked are told in notes and not walked.
// skipFolder (may be "") is never walked: the output folder inside an input tree.
// A folder named without recursive, or one that cannot be read, is a failure.
void CollectInputs(const std::vector<std::string>& names, bool recursive, const std::string& skipFolder,
                   std::vector<WalkedInput>* inputs, std::vector<Failure>* failures, std::vector<Failure>* notes);
