// Walking input folders. Entries are listed through their folder's handle with their
// own status (a link is a link), so that where a link leads is decided here: followed
// inside the tree, refused out of it, and never round in a circle.
#include "tree_walk.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "descriptors.h"
#include "system.h"
#include "viv_errors.h"

namespace fs = std::filesystem;

namespace {

bool IsPageName(const std::string& name) {
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".cmp";
}

// A walk of one tree. Folders are listed and entered through their handles, each from
// the one above it without following a link, and told apart by identity; a link is
// judged by where its canonical path lies, and what it leads to is entered from the
// tree's own handle along that path, again without following a link.
struct Walk {
  fs::path root;             // canonical root of the tree, which links are judged by
  const FolderHandle* tree;  // the tree's root, held
  size_t index;              // the tree's index among those held
  bool skipping = false;     // whether a folder is never walked
  FileIdentity skip;         // that folder: the output folder inside the tree
  std::vector<FileIdentity> ancestors;  // folders from the root to the one walked now
  std::vector<WalkedInput>* inputs;
  std::vector<Failure>* failures;
  std::vector<Failure>* notes;
};

// Whether path lies inside root, compared component by component: "tree-other" is no
// part of "tree".
bool Inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

void WalkFolder(Walk* walk, const FolderHandle& folder, const fs::path& shown, const std::string& inside,
                const std::string& relative);

// A folder to walk below, held: walked unless it is one being walked (a loop) or the
// folder never walked.
void WalkInto(Walk* walk, const FolderHandle& folder, const fs::path& shown, const std::string& inside,
              const std::string& relative) {
  FileIdentity identity;
  if (!FolderIdentity(folder, &identity)) {
    walk->failures->push_back({shown.generic_string(), "cannot read the folder", ERR_READ});
    return;
  }
  if (std::find(walk->ancestors.begin(), walk->ancestors.end(), identity) != walk->ancestors.end()) {
    walk->notes->push_back({shown.generic_string(),
                            "a loop: it leads back to " + (walk->root / inside).generic_string() + "; not walked",
                            ERR_ACCESS});
    return;
  }
  if (walk->skipping && identity == walk->skip) return;
  walk->ancestors.push_back(identity);
  WalkFolder(walk, folder, shown, inside, relative + "/");
  walk->ancestors.pop_back();
}

// A page found at name in folder.
void AddPage(Walk* walk, const FolderHandle& folder, const std::string& name, const fs::path& shown,
             const std::string& inside, const std::string& relative) {
  WalkedInput input{shown.generic_string(), relative, walk->index, inside, {}};
  NoteListedIdentity(folder, name, &input.identity);
  walk->inputs->push_back(std::move(input));
}

// A link in the tree: followed only to a place inside it.
void WalkLink(Walk* walk, const fs::path& shown, const std::string& relative) {
  std::error_code error;
  const fs::path real = fs::canonical(shown, error);
  if (error) {
    walk->notes->push_back({shown.generic_string(), "a link that leads nowhere; not followed", ERR_NOT_FOUND});
    return;
  }
  if (!Inside(real, walk->root)) {
    walk->notes->push_back({shown.generic_string(), "a link out of the tree; not followed", ERR_ACCESS});
    return;
  }
  std::string inside = real.lexically_relative(walk->root).generic_string();
  if (inside == ".") inside.clear();
  if (fs::is_directory(real, error)) {
    FolderHandle folder;
    Failure failure;
    if (!walk->tree->Enter(inside, false, &folder, &failure)) {
      walk->failures->push_back({shown.generic_string(), failure.message, failure.code});
      return;
    }
    WalkInto(walk, folder, shown, inside, relative);
  } else if (IsPageName(shown.filename().string())) {
    const size_t slash = inside.find_last_of('/');
    FolderHandle folder;
    Failure failure;
    if (!walk->tree->Enter(slash == std::string::npos ? "" : inside.substr(0, slash), false, &folder, &failure)) {
      walk->failures->push_back({shown.generic_string(), failure.message, failure.code});
      return;
    }
    AddPage(walk, folder, inside.substr(slash + 1), shown, inside, relative);
  }
}

void WalkFolder(Walk* walk, const FolderHandle& folder, const fs::path& shown, const std::string& inside,
                const std::string& relative) {
  std::vector<FolderEntry> entries;
  int error = 0;
  if (!ListFolder(folder, &entries, &error)) {
    walk->failures->push_back(
        {shown.generic_string(), std::string("cannot read the folder: ") + strerror(error), ERR_READ});
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    const fs::path path = shown / entry.name;
    if (entry.kind == FolderEntry::LINK) {
      WalkLink(walk, path, relative + entry.name);
    } else if (entry.kind == FolderEntry::FOLDER) {
      FolderHandle inner;
      Failure failure;
      if (!folder.Enter(entry.name, false, &inner, &failure)) {
        walk->failures->push_back({path.generic_string(), "cannot read the folder: " + failure.message, failure.code});
        continue;
      }
      WalkInto(walk, inner, path, Joined(inside, entry.name), relative + entry.name);
    } else if (entry.kind == FolderEntry::FILE && IsPageName(entry.name)) {
      AddPage(walk, folder, entry.name, path, Joined(inside, entry.name), relative + entry.name);
    }
  }
}

// The part of a name that names the output: its last component.
std::string LastComponent(const std::string& input) {
  if (input == "-") return "stdin";
  std::string base = input;
  const size_t scheme = base.find("://");
  const size_t query = base.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
  if (query != std::string::npos) base.resize(query);
  const size_t slash = base.find_last_of(PATH_SEPARATORS);
  if (slash != std::string::npos) base = base.substr(slash + 1);
  return base;
}

}  // namespace

void CollectInputs(const std::vector<std::string>& names, bool recursive, const std::string& skipFolder,
                   std::vector<WalkedInput>* inputs, std::vector<FolderHandle>* trees, std::vector<Failure>* failures,
                   std::vector<Failure>* notes) {
  FileIdentity skip;
  const bool skipping = !skipFolder.empty() && IdentityOf(skipFolder, &skip);
  for (const std::string& name : names) {
    std::error_code error;
    const std::string local = LocalPath(name);
    if (local.empty() || !fs::is_directory(local, error)) {
      inputs->push_back({name, LastComponent(name), NOT_WALKED, "", {}});
      continue;
    }
    if (!recursive) {
      failures->push_back({name, "a folder: give -r to convert the pages inside it", ERR_BAD_FORMAT});
      continue;
    }
    const fs::path root = fs::canonical(local, error);
    if (error) {
      failures->push_back({name, "cannot read the folder: " + error.message(), ERR_READ});
      continue;
    }
    FolderHandle tree;
    int openError = 0;
    FileIdentity identity;
    if (!tree.Open(root.string(), &openError) || !FolderIdentity(tree, &identity)) {
      failures->push_back({name, std::string("cannot read the folder: ") + strerror(openError), ERR_READ});
      continue;
    }
    trees->push_back(std::move(tree));
    Walk walk{root, &trees->back(), trees->size() - 1, skipping, skip, {identity}, inputs, failures, notes};
    WalkFolder(&walk, trees->back(), fs::path(local), "", "");
  }
}

int OpenWalkedInput(const WalkedInput& input, const std::vector<FolderHandle>& trees, Failure* failure) {
  if (input.tree >= trees.size()) {
    Fail(failure, input.input, ERR_OPEN, "not a walked input");
    return -1;
  }
  const size_t slash = input.inside.find_last_of('/');
  const std::string folderPart = slash == std::string::npos ? "" : input.inside.substr(0, slash);
  const std::string name = slash == std::string::npos ? input.inside : input.inside.substr(slash + 1);
  FolderHandle folder;
  Failure why;
  if (!trees[input.tree].Enter(folderPart, false, &folder, &why)) {
    Fail(failure, input.input, why.code, why.message);
    return -1;
  }
  const int fd = OpenFileIn(folder, name, input.input, failure);
  if (fd >= 0 && !OpenedAsListed(fd, input.identity)) {
    close(fd);
    Fail(failure, input.input, ERR_ACCESS, "another file (a link, or one put in its place) now stands there; not read");
    return -1;
  }
  return fd;
}
