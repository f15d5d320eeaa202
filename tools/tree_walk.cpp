// Walking input folders. Entries are listed with their own status (a link is a link),
// so that where a link leads is decided here: followed inside the tree, refused out of
// it, and never round in a circle.
#include "tree_walk.h"

#include <string.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "viv_errors.h"

namespace fs = std::filesystem;

namespace {

bool IsPageName(const std::string& name) {
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".cmp";
}

// A folder as the walk knows it: its canonical path, which is how the walk tells two
// names of one folder apart.
struct Walk {
  fs::path root;                    // canonical root of the tree
  fs::path skip;                    // canonical folder never walked, or empty
  size_t tree;                      // the tree's index among those held
  std::vector<fs::path> ancestors;  // canonical folders from the root to the one walked now
  std::vector<WalkedInput>* inputs;
  std::vector<Failure>* failures;
  std::vector<Failure>* notes;
};

bool Inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

void WalkFolder(Walk* walk, const fs::path& folder, const std::string& relative);

// One entry of a folder, of its own status (a link is a link): a page, a folder to
// walk, or a link to judge first.
void WalkEntry(Walk* walk, const fs::path& path, fs::file_status own, const std::string& relative) {
  std::error_code error;
  fs::path real = walk->ancestors.back() / path.filename();
  if (fs::is_symlink(own)) {
    real = fs::canonical(path, error);
    if (error) {
      walk->notes->push_back({path.generic_string(), "a link that leads nowhere; not followed", ERR_NOT_FOUND});
      return;
    }
    if (!Inside(real, walk->root)) {
      walk->notes->push_back({path.generic_string(), "a link out of the tree; not followed", ERR_ACCESS});
      return;
    }
  }
  const fs::file_status status = fs::is_symlink(own) ? fs::status(real, error) : own;
  if (fs::is_directory(status)) {
    const fs::path canonical = fs::is_symlink(own) ? real : fs::canonical(path, error);
    if (error) {
      walk->failures->push_back({path.generic_string(), "cannot read the folder: " + error.message(), ERR_READ});
      return;
    }
    if (std::find(walk->ancestors.begin(), walk->ancestors.end(), canonical) != walk->ancestors.end()) {
      walk->notes->push_back({path.generic_string(), "a loop: it leads back to " + canonical.generic_string() + "; not walked",
                              ERR_ACCESS});
      return;
    }
    if (!walk->skip.empty() && canonical == walk->skip) return;
    walk->ancestors.push_back(canonical);
    WalkFolder(walk, path, relative + "/");
    walk->ancestors.pop_back();
  } else if (IsPageName(path.filename().string())) {
    WalkedInput input{path.generic_string(), relative, walk->tree, real.lexically_relative(walk->root).generic_string(),
                      {}};
#if defined(_WIN32)
    // Where a link opened cannot be told by the handle (Wine), the file is known by its
    // identity; one gone since it was listed has none, and fails when opened.
    IdentityOf(real.string(), &input.identity);
#endif
    walk->inputs->push_back(std::move(input));
  }
}

void WalkFolder(Walk* walk, const fs::path& folder, const std::string& relative) {
  std::error_code error;
  // The listing gives each entry's type as the folder holds it, without a stat.
  std::vector<std::pair<std::string, fs::file_status>> entries;
  fs::directory_iterator listing(folder, error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    std::error_code own;
    const fs::file_status status = listing->symlink_status(own);
    if (own) {
      walk->failures->push_back({listing->path().generic_string(), "cannot read it: " + own.message(), ERR_READ});
      continue;
    }
    entries.emplace_back(listing->path().filename().string(), status);
  }
  if (error) {
    walk->failures->push_back({folder.generic_string(), "cannot read the folder: " + error.message(), ERR_READ});
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, status] : entries) WalkEntry(walk, folder / name, status, relative + name);
}

// The part of a name that names the output: its last component.
std::string LastComponent(const std::string& input) {
  if (input == "-") return "stdin";
  std::string base = input;
  const size_t scheme = base.find("://");
  const size_t query = base.find_first_of("?#", scheme == std::string::npos ? 0 : scheme + 3);
  if (query != std::string::npos) base.resize(query);
#if defined(_WIN32)
  const size_t slash = base.find_last_of("/\\");
#else
  const size_t slash = base.find_last_of('/');  // a backslash is a name's own byte
#endif
  if (slash != std::string::npos) base = base.substr(slash + 1);
  return base;
}

}  // namespace

void CollectInputs(const std::vector<std::string>& names, bool recursive, const std::string& skipFolder,
                   std::vector<WalkedInput>* inputs, std::vector<FolderHandle>* trees, std::vector<Failure>* failures,
                   std::vector<Failure>* notes) {
  std::error_code error;
  fs::path skip;
  if (!skipFolder.empty()) skip = fs::canonical(skipFolder, error);
  for (const std::string& name : names) {
    const std::string local = LocalPath(name);
    if (local.empty() || !fs::is_directory(local, error)) {
      inputs->push_back({name, LastComponent(name), NOT_WALKED, "", {}});
      continue;
    }
    if (!recursive) {
      failures->push_back({name, "a folder: give -r to convert the pages inside it", ERR_BAD_FORMAT});
      continue;
    }
    Walk walk{fs::canonical(local, error), error ? fs::path() : skip, trees->size(), {}, inputs, failures, notes};
    if (error) {
      failures->push_back({name, "cannot read the folder: " + error.message(), ERR_READ});
      continue;
    }
    FolderHandle tree;
    int openError = 0;
    if (!tree.Open(walk.root.string(), &openError)) {
      failures->push_back({name, std::string("cannot read the folder: ") + strerror(openError), ERR_READ});
      continue;
    }
    trees->push_back(std::move(tree));
    walk.ancestors.push_back(walk.root);
    WalkFolder(&walk, local, "");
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
#if defined(_WIN32)
  FileIdentity opened;
  if (fd >= 0 && (!IdentityOfDescriptor(fd, &opened) || !(opened == input.identity))) {
    _close(fd);
    Fail(failure, input.input, ERR_ACCESS, "another file (a link, or one put in its place) now stands there; not read");
    return -1;
  }
#endif
  return fd;
}
