// Fuzz target: name forms through the driver's default I/O table, on real files in a
// folder of the target's own (its current folder while an input runs, emptied before
// every input) and on "mem://" names served by the tevramn module beside it. A name
// is a form (relative, absolute, "file://" or "FILE://" before an absolute path,
// "mem://", "mem:\\", "mem:/\", "MEM://") with a leaf of input bytes drawn from
// letters, digits, '\', ':', '.' and '_', up to past the 1023 characters a name may
// have. Each input creates, opens, writes, reads and deletes such names, and what the
// table says is checked against the folder itself and against a model of the mem://
// names:
// - Create makes or empties exactly the file the name gives after its slashes behind
//   the first ':' are made '/', and the bytes written are the file's; with the
//   create-new bit (0x8000) an existing file or mem:// name is refused, untouched;
//   a name that begins as a URL (http:, https:, ftp:) is refused with ERR_ACCESS;
// - Open finds exactly the file the name gives as it stands ("file://" in any case
//   dropped), or the mem:// name after the slashes are made '/', and reads its bytes;
// - Delete removes exactly that file or name; a name of 1024 characters or more is
//   refused by every operation and touches nothing;
// - a local path takes '\\' as well as '/' between its parts, and one of more than 260
//   characters reaches no file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "fileio/url_access.h"
#include "fuzz_host.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_PATH_CHARS = 260;

std::string Folder;  // absolute, no ':' in it
std::string Home;    // the current folder outside the inputs, where libFuzzer writes

void RemoveFolder() {
  std::error_code error;
  fs::remove_all(Folder, error);
}

void MakeFolder() {
  char pattern[] = "/tmp/viv-fuzz-names-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern) != nullptr);
  Folder = pattern;
  Home = fs::current_path().string();
  atexit(RemoveFolder);
}

void EmptyFolder() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(Folder, error))
    fs::remove_all(entry.path(), error);
}

// The name with the run of slashes behind its first ':' made '/'.
std::string Normalised(std::string name) {
  size_t at = name.find(':');
  if (at == std::string::npos) return name;
  for (++at; at < name.size() && (name[at] == '\\' || name[at] == '/'); ++at) name[at] = '/';
  return name;
}

bool IsMem(const std::string& name) { return name.compare(0, 6, "mem://") == 0; }

bool HasFilePrefix(const std::string& name) {
  if (name.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i)
    if (tolower(static_cast<unsigned char>(name[i])) != "file://"[i]) return false;
  return true;
}

// The file a local path names when it lies in the folder itself and is one a system
// can name; empty otherwise (a missing folder on the way, a leaf too long, a path of
// more than the 260 characters a Win32 path holds). Either slash separates.
std::string InFolder(std::string path) {
  if (path.size() > MAX_PATH_CHARS) return std::string();
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string leaf;
  if (path.compare(0, Folder.size() + 1, Folder + "/") == 0) leaf = path.substr(Folder.size() + 1);
  else if (!path.empty() && path[0] != '/') leaf = path;
  else return std::string();
  if (leaf.empty() || leaf.find('/') != std::string::npos || leaf.size() > 255) return std::string();
  return leaf;
}

bool Exists(const std::string& leaf) {
  std::error_code error;
  return !leaf.empty() && fs::is_regular_file(Folder + "/" + leaf, error);
}

std::vector<uint8_t> Content(const std::string& leaf) {
  std::ifstream in(Folder + "/" + leaf, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string MakeName(FuzzInput* in) {
  static const char* const NAME_FORMS[] = {"", "/", "file://", "FILE://", "mem://", "mem:\\\\", "mem:/\\", "MEM://"};
  const uint8_t form = in->Byte() % 8;
  std::string name = NAME_FORMS[form];
  if (form >= 1 && form <= 3) name = (form == 1 ? "" : name) + Folder + "/";
  static const char LEAF_CHARACTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789\\:._";
  const uint8_t size = in->Byte();
  size_t length = size & 0x80 ? 1000 + (size & 0x7F) : 1 + size % 24;
  std::string leaf = "n";  // never "." or "..", never empty
  for (size_t i = 1; i < length; ++i) leaf += LEAF_CHARACTERS[in->Byte() % (sizeof LEAF_CHARACTERS - 1)];
  return name + leaf;
}

std::map<std::string, std::vector<uint8_t>> MemModel;

// Writes bytes through a handle and closes it; the write's result is 0 for a local
// file and the count for a module's file.
void WriteAndClose(FileHandle handle, const std::vector<uint8_t>& bytes, bool mem) {
  const int32_t put = FileWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
  FUZZ_CHECK(put == (mem ? static_cast<int32_t>(bytes.size()) : 0));
  FUZZ_CHECK(FileSeek(handle, 0, SEEK_FROM_END) == static_cast<int32_t>(bytes.size()));
  FUZZ_CHECK(FileClose(handle) == 0);
}

std::vector<uint8_t> ReadAll(FileHandle handle) {
  FUZZ_CHECK(FileSeek(handle, 0, SEEK_FROM_START) == 0);
  std::vector<uint8_t> bytes;
  uint8_t block[512];
  for (;;) {
    const int32_t got = FileRead(handle, block, sizeof block);
    FUZZ_CHECK(got >= 0 && got <= static_cast<int32_t>(sizeof block));
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), block, block + got);
  }
}

void StepCreate(FuzzInput* in) {
  const std::string name = MakeName(in);
  const uint32_t mode = in->Byte() & 1 ? 0x8000u : 0u;
  const size_t count = in->Byte() % 40;
  const std::vector<uint8_t> bytes(count, in->Byte());
  const std::string target = Normalised(name);
  const std::string leaf = IsMem(target) ? std::string() : InFolder(target);
  const bool existed = Exists(leaf);
  const FileHandle handle = FileCreate(name.c_str(), 0, 0, 0, mode);
  if (name.size() >= FILE_NAME_CAPACITY) {
    FUZZ_CHECK(handle == ERR_CREATE);
    return;
  }
  // A URL is never made, nor its text taken for a local file's name.
  if (UrlIsInternetName(name.c_str())) {
    FUZZ_CHECK(handle == ERR_ACCESS);
    FUZZ_CHECK(leaf.empty() || Exists(leaf) == existed);
    return;
  }
  if (IsMem(target)) {
    // The module makes the name or empties it; with the create-new bit an existing
    // name is refused (the code is the system's last error where it names one) and
    // keeps its bytes.
    if (mode != 0 && MemModel.count(target) != 0) {
      FUZZ_CHECK(handle < 0);
      return;
    }
    FUZZ_CHECK(handle > 0);
    WriteAndClose(handle, bytes, true);
    MemModel[target] = bytes;
    return;
  }
  if (leaf.empty() || (existed && mode != 0)) {
    FUZZ_CHECK(handle < 0);
    if (!leaf.empty()) FUZZ_CHECK(Exists(leaf));
    return;
  }
  FUZZ_CHECK(handle > 0);
  FUZZ_CHECK(Exists(leaf) && Content(leaf).empty());
  WriteAndClose(handle, bytes, false);
  FUZZ_CHECK(Content(leaf) == bytes);
}

void StepOpen(FuzzInput* in) {
  const std::string name = MakeName(in);
  const uint32_t mode = in->Byte() & 1 ? 2u : 0u;
  const FileHandle handle = FileOpen(name.c_str(), 0, 0, nullptr, mode);
  if (name.size() >= FILE_NAME_CAPACITY) {
    FUZZ_CHECK(handle == ERR_OPEN);
    return;
  }
  if (IsMem(Normalised(name))) {
    const auto found = MemModel.find(Normalised(name));
    if (found == MemModel.end()) {
      FUZZ_CHECK(handle == ERR_OPEN);
      return;
    }
    FUZZ_CHECK(handle > 0);
    FUZZ_CHECK(ReadAll(handle) == found->second);
    FUZZ_CHECK(FileClose(handle) == 0);
    return;
  }
  const std::string leaf = InFolder(HasFilePrefix(name) ? name.substr(7) : name);
  if (!Exists(leaf)) {
    FUZZ_CHECK(handle == ERR_OPEN);
    return;
  }
  FUZZ_CHECK(handle > 0);
  std::vector<uint8_t> bytes = Content(leaf);
  FUZZ_CHECK(ReadAll(handle) == bytes);
  if (mode != 0) {
    // The first write reopens the file for writing at the place reached.
    FUZZ_CHECK(FileSeek(handle, 1, SEEK_FROM_START) == 1);
    const uint8_t mark[3] = {0xEE, 0xEF, 0xF0};
    FUZZ_CHECK(FileWrite(handle, mark, sizeof mark) == 0);
    if (bytes.size() < 4) bytes.resize(4);
    memcpy(bytes.data() + 1, mark, sizeof mark);
  }
  FUZZ_CHECK(FileClose(handle) == 0);
  FUZZ_CHECK(Content(leaf) == bytes);
}

void StepDelete(FuzzInput* in) {
  const std::string name = MakeName(in);
  const std::string target = Normalised(name);
  const std::string leaf = IsMem(target) ? std::string() : InFolder(target);
  const bool existed = Exists(leaf);
  const int32_t result = FileDelete(name.c_str(), 0);
  if (name.size() >= FILE_NAME_CAPACITY) {
    FUZZ_CHECK(result == ERR_DELETE);
    return;
  }
  if (IsMem(target)) {
    FUZZ_CHECK(result == (MemModel.erase(target) != 0 ? 0 : ERR_NOT_FOUND));
    return;
  }
  if (!existed) {
    FUZZ_CHECK(result < 0);
    return;
  }
  FUZZ_CHECK(result == 0 && !Exists(leaf));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = (MakeFolder(), true);
  (void)made;
  EmptyFolder();
  FUZZ_CHECK(chdir(Folder.c_str()) == 0);
  // The module's names outlive an input: each run removes what it made.
  for (const auto& entry : MemModel) FUZZ_CHECK(FileDelete(entry.first.c_str(), 0) == 0);
  MemModel.clear();
  FuzzInput in{data, size};
  for (uint32_t step = 0; step < 32 && !in.Done(); ++step) {
    switch (in.Byte() % 3) {
      case 0: StepCreate(&in); break;
      case 1: StepOpen(&in); break;
      case 2: StepDelete(&in); break;
    }
  }
  FUZZ_CHECK(chdir(Home.c_str()) == 0);
  return 0;
}
