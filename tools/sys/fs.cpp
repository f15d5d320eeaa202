// Folder handles and the relative operations on them: openat, mkdirat, renameat and
// unlinkat with O_NOFOLLOW natively; on Win32 NtCreateFile relative to the folder's
// handle with FILE_OPEN_REPARSE_POINT, what was opened judged by its handle's
// attributes, and renames given the folder as their root.
#include "fs.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#include <winternl.h>
#else
#include <dirent.h>
#endif

#include <vector>

#include "descriptors.h"
#include "viv_errors.h"

// Win32 failures pass through here too, once they have been turned into errno values. ELOOP has no
// case and would come out as ERR_CREATE, so Enter and OpenFileIn, which refuse links, choose
// ERR_ACCESS for it before they ask here.
int32_t CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERR_ACCESS;
    case ENOSPC:
      return ERR_DISK_FULL;
    default:
      return ERR_CREATE;
  }
}

namespace {

#if defined(_WIN32)
// FileNameInformation and FileRenameInformation, which the headers leave out.
enum : int { FILE_NAME_INFORMATION_CLASS = 9, FILE_RENAME_INFORMATION_CLASS = 10 };

// The first call measures and the second fills. The length is passed, so no terminator is counted.
// Empty text and text that cannot be converted both give an empty string, which OpenRelative
// refuses with EINVAL.
std::wstring Wide(const std::string& text) {
  const int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
  if (chars > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &wide[0], chars);
  return wide;
}

// Gives the Win32 branches the errno values the POSIX ones get, so that the callers' tests for
// ENOENT, ELOOP or ENOTDIR and their strerror texts serve both.
int ErrnoOfStatus(NTSTATUS status) {
  switch (static_cast<uint32_t>(status)) {
    case 0xC0000035u:  // STATUS_OBJECT_NAME_COLLISION
      return EEXIST;
    case 0xC0000034u:  // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC000003Au:  // STATUS_OBJECT_PATH_NOT_FOUND
      return ENOENT;
    case 0xC0000022u:  // STATUS_ACCESS_DENIED
      return EACCES;
    // A file where a folder was asked for and a folder where a file was asked for both become
    // ENOTDIR: the wrong kind of thing stands there.
    case 0xC0000103u:  // STATUS_NOT_A_DIRECTORY
    case 0xC00000BAu:  // STATUS_FILE_IS_A_DIRECTORY
      return ENOTDIR;
    case 0xC000007Fu:  // STATUS_DISK_FULL
      return ENOSPC;
    case 0xC0000033u:  // STATUS_OBJECT_NAME_INVALID
      return EINVAL;
    default:
      return EIO;
  }
}

// The name of what handle holds on its volume, every link resolved: the system's
// own (FileNameInformation), which has no bound of MAX_PATH.
std::wstring FinalName(HANDLE handle) {
  // The system fills in a byte count and then the name without a terminator. The first size, 4 + 2
  // * 260 * 2 = 1044 bytes, has room for 520 characters.
  std::vector<uint8_t> buffer(sizeof(ULONG) + 2 * MAX_PATH * sizeof(wchar_t));
  for (int attempt = 0; attempt < 2; ++attempt) {
    IO_STATUS_BLOCK io;
    const NTSTATUS status = NtQueryInformationFile(handle, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
                                                   static_cast<FILE_INFORMATION_CLASS>(FILE_NAME_INFORMATION_CLASS));
    // Read before the status is judged: when the buffer is too small, the count still tells how
    // many bytes the whole name takes, and the second attempt uses that size. The buffer starts
    // zeroed, so a query that wrote nothing leaves 0 and ends the attempts.
    ULONG length = 0;
    memcpy(&length, buffer.data(), sizeof length);
    if (status >= 0) {
      return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG)), length / sizeof(wchar_t));
    }
    if (static_cast<uint32_t>(status) != 0x80000005u || length == 0) return L"";  // STATUS_BUFFER_OVERFLOW
    buffer.resize(sizeof(ULONG) + length);
  }
  return L"";
}

// name (one component) opened relative to root, never through a reparse point: the
// reparse point itself is what opens. Wine opens a Unix link as what it names, with
// that one's attributes, but its handle's final name is the target's: a handle whose
// final name is not root's and name is refused, whatever followed it. Neither check
// races: both look at what the handle holds. INVALID_HANDLE_VALUE with *error set
// (ELOOP for a link followed). A caller that tells what it opened by its identity
// passes judgeName false: a link followed shows there, and the open stays short.
HANDLE OpenRelative(HANDLE root, const std::string& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    int* error, bool judgeName = true) {
  std::wstring wide = Wide(name);
  // UNICODE_STRING counts bytes in 16 bits: 32767 characters are 65534 bytes and fit, while 32768
  // would wrap round to 0. A backslash would make the name more than one component, and only the
  // last would then be guarded against links.
  if (wide.empty() || wide.size() > 32767 || wide.find(L'\\') != std::wstring::npos) {
    *error = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = &wide[0];
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  // SYNCHRONIZE must go with FILE_SYNCHRONOUS_IO_NONALERT, or the system refuses the call. All
  // three kinds of sharing are granted, so this handle does not keep others from reading, writing,
  // renaming or deleting the file meanwhile.
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) {
    *error = ErrnoOfStatus(status);
    return INVALID_HANDLE_VALUE;
  }
  if (!judgeName) return handle;
  // For a root named \data and the name a.tif, the handle must be called \data\a.tif. A volume's
  // root already ends in a backslash and gets no second one. When the root's name cannot be had,
  // the bare name matches no full one and a disk file is refused.
  std::wstring expected = FinalName(root);
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  expected += wide;
  const std::wstring opened = FinalName(handle);
  // Compared without regard to case, because the open ignored case too and the final name carries
  // the file's own spelling. Handles that are not on a disk pass this test; KindOfHandle tells
  // them apart for the callers that ask it.
  if (GetFileType(handle) == FILE_TYPE_DISK &&
      (opened.empty() || CompareStringOrdinal(opened.c_str(), static_cast<int>(opened.size()), expected.c_str(),
                                              static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL)) {
    CloseHandle(handle);
    *error = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// What the handle holds by its own attributes: 1 a regular file on disk, 2 a folder,
// -1 anything else (a reparse point, a device, a pipe).
int KindOfHandle(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return -1;
  return (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 2 : 1;
}

// The handle, when it holds a regular file, as a descriptor for reading, which takes
// it; -1 with failure set (code and refusal for anything but a regular file).
int ReadingDescriptor(HANDLE handle, const std::string& subject, int32_t code, const char* refusal,
                      Failure* failure) {
  if (KindOfHandle(handle) != 1) {
    CloseHandle(handle);
    Fail(failure, subject, code, refusal);
    return -1;
  }
  // From here the descriptor owns the handle, and closing the descriptor closes both. When no
  // descriptor can be made, the handle is still this function's and has to be closed here.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    Fail(failure, subject, ERR_NO_MEMORY, "cannot open it");
  }
  return fd;
}

// Takes INVALID_HANDLE_VALUE as well, so that callers can pass on an open's result untested. The
// handle stays open and the caller's. The file index comes in two halves: high 1 and low 2 make
// 0x100000002. It is unique only within its volume, so identities are equal only when device and
// inode both are.
bool IdentityOfHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}
#else
// fd, opened without blocking, when it holds a regular file: made blocking again and
// kept; -1 with failure set (closed) otherwise.
int ReadingDescriptor(int fd, const std::string& subject, int32_t code, const char* refusal, Failure* failure) {
  struct stat status;
  // Judges the open descriptor and not the name, so a file swapped in after the open changes
  // nothing. Setting the status flags to 0 drops O_NONBLOCK; the access mode and close-on-exec are
  // not among the flags F_SETFL changes.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    Fail(failure, subject, code, refusal);
    return -1;
  }
  return fd;
}
#endif

}  // namespace

FolderHandle::~FolderHandle() { Close(); }

// Leaves the member at its closed value, so a second Close, or the destructor after it, does
// nothing.
void FolderHandle::Close() {
#if defined(_WIN32)
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
#else
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
#endif
}

// The assignment starts with Close, which reads this object's handle, so the member needs its
// closed value from its declaration before this body runs.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept { *this = std::move(other); }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  // Without this test, Close would shut the very handle that is about to be kept.
  if (this == &other) return *this;
  Close();
  path_ = std::move(other.path_);
#if defined(_WIN32)
  handle_ = other.handle_;
  other.handle_ = nullptr;
#else
  fd_ = other.fd_;
  // The source gives up the descriptor; otherwise its destructor would close it under the new
  // owner.
  other.fd_ = -1;
#endif
  return *this;
}

bool FolderHandle::IsOpen() const {
#if defined(_WIN32)
  return handle_ != nullptr;
#else
  return fd_ >= 0;
#endif
}

// Joins names for display and for path-based calls, without looking at the disk: "scans" and
// "a.tif" give "scans/a.tif", "/" gives "/a.tif", and "." or an empty path gives "a.tif" alone.
std::string FolderHandle::Inside(const std::string& entry) const {
  if (path_ == ".") return entry;
  return path_ + (path_.empty() || path_.back() == '/' || path_.back() == '\\' ? "" : "/") + entry;
}

// Lets go of the folder held before, so after a failure the object is closed and not still on the
// old one. Links in path are followed here, as the caller named it; Enter is the one that refuses
// them.
bool FolderHandle::Open(const std::string& path, int* error) {
  *this = FolderHandle();
#if defined(_WIN32)
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a folder at all. It does not keep
  // plain files out, hence the look at the attributes below.
  HANDLE handle = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
             : code == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                           : EIO;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    *error = ENOTDIR;
    return false;
  }
  handle_ = handle;
#else
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  fd_ = fd;
#endif
  path_ = path;
  return true;
}

bool FolderHandle::Open(const std::string& path, Failure* failure) {
  int error = 0;
  if (Open(path, &error)) return true;
  return Fail(failure, path, CodeOfErrno(error), std::string("cannot open the folder: ") + strerror(error));
}

// Walks relative one component at a time, each opened from the handle of the one before, so a link
// at any step is refused and a renamed parent cannot lead the walk elsewhere. With make, missing
// folders are made on the way and stay even if a later step fails. inner is emptied first, so it
// must not be this same object.
bool FolderHandle::Enter(const std::string& relative, bool make, FolderHandle* inner, Failure* failure) const {
  *inner = FolderHandle();
  if (!IsOpen()) return Fail(failure, path_, ERR_NOT_FOUND, "the folder is not open");
  std::string path = path_;
#if defined(_WIN32)
  HANDLE at = handle_;
#else
  int at = fd_;
#endif
  // The first handle is this folder's and must stay open; those opened on the way are closed as
  // soon as the next one is tried.
  bool own = false;  // at is a component's, opened here
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    start = end + 1;
    // Doubled and trailing slashes are skipped: "a//b/" enters a, then b. An empty relative leaves
    // the loop at once with own still false, and inner becomes a second handle on this same
    // folder.
    if (name.empty()) {
      if (end == relative.size()) break;
      continue;
    }
    path = path == "." ? name : path + "/" + name;
    int error = 0;
#if defined(_WIN32)
    HANDLE next = OpenRelative(at, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                               make ? FILE_OPEN_IF : FILE_OPEN, FILE_DIRECTORY_FILE, &error);
    // A junction opens as itself and carries the folder attribute too; KindOfHandle answers -1 for
    // it because of its reparse point, and it is refused like a link.
    if (next != INVALID_HANDLE_VALUE && KindOfHandle(next) != 2) {
      CloseHandle(next);
      next = INVALID_HANDLE_VALUE;
      error = ELOOP;
    }
    if (own) CloseHandle(at);
    const bool opened = next != INVALID_HANDLE_VALUE;
#else
    // A name that exists already is no error yet: it may be the folder wanted, perhaps made by
    // another process just now. The openat that follows decides whether it is a folder or
    // something in the way.
    if (make && mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) error = errno;
    const int next = error != 0 ? -1 : openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Kept before the close below, which may change errno.
    if (next < 0 && error == 0) error = errno;
    if (own) close(at);
    const bool opened = next >= 0;
#endif
    if (!opened) {
      // With O_NOFOLLOW and O_DIRECTORY together, a link may be reported as ELOOP or as ENOTDIR,
      // depending on the system, so both get the same answer.
      const bool link = error == ELOOP || error == ENOTDIR;
      return Fail(failure, path, link ? ERR_ACCESS : CodeOfErrno(error),
                  link ? "a link or something else but a folder stands in the way; not followed"
                       : std::string("cannot make or enter the folder: ") + strerror(error));
    }
    at = next;
    own = true;
  }
  inner->path_ = path;
#if defined(_WIN32)
  if (!own && !DuplicateHandle(GetCurrentProcess(), at, GetCurrentProcess(), &at, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return Fail(failure, path, ERR_NO_MEMORY, "cannot hold the folder");
  inner->handle_ = at;
#else
  // Nothing was entered, so at is still this folder's own descriptor. inner gets a duplicate,
  // since both objects close what they hold.
  if (!own) at = fcntl(at, F_DUPFD_CLOEXEC, 0);
  if (at < 0) return Fail(failure, path, ERR_NO_MEMORY, "cannot hold the folder");
  inner->fd_ = at;
#endif
  return true;
}

// 1 for a regular file, -1 for something else, 0 for nothing there; a link counts as something
// else, whatever it leads to. mode is written only when something was found, so a caller must not
// read it after a 0.
int WhatStandsIn(const FolderHandle& folder, const std::string& name, uint32_t* mode) {
#if defined(_WIN32)
  int error = 0;
  HANDLE handle = OpenRelative(folder.Native(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &error);
  // Only a missing name counts as free. A link that was followed (ELOOP) or a denied open means
  // that something stands there.
  if (handle == INVALID_HANDLE_VALUE) return error == ENOENT ? 0 : -1;
  const int kind = KindOfHandle(handle);
  CloseHandle(handle);
  *mode = 0666;
  return kind == 1 ? 1 : -1;
#else
  struct stat status;
  if (fstatat(folder.Descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  *mode = static_cast<uint32_t>(status.st_mode & 07777);
  return S_ISREG(status.st_mode) ? 1 : -1;
#endif
}

// The identity of what the name itself holds: for a link natively the link's own, not its
// target's. Comparing it with IdentityOfDescriptor's answer tells whether the name still holds the
// file that is open.
bool IdentityIn(const FolderHandle& folder, const std::string& name, FileIdentity* identity) {
#if defined(_WIN32)
  int error = 0;
  HANDLE handle = OpenRelative(folder.Native(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &error, false);
  const bool known = IdentityOfHandle(handle, identity);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return known;
#else
  struct stat status;
  if (fstatat(folder.Descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  identity->device = static_cast<uint64_t>(status.st_dev);
  identity->inode = static_cast<uint64_t>(status.st_ino);
  return true;
#endif
}

// Follows links, unlike IdentityIn, so two paths to one file give the same identity.
bool IdentityOf(const std::string& path, FileIdentity* identity) {
#if defined(_WIN32)
  // Access 0 is enough to ask for attributes, and so works on files this process may not read; the
  // backup flag lets folders be asked too.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool known = IdentityOfHandle(handle, identity);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return known;
#else
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  identity->device = static_cast<uint64_t>(status.st_dev);
  identity->inode = static_cast<uint64_t>(status.st_ino);
  return true;
#endif
}

bool IdentityOfDescriptor(int fd, FileIdentity* identity) {
#if defined(_WIN32)
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), identity);
#else
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  identity->device = static_cast<uint64_t>(status.st_dev);
  identity->inode = static_cast<uint64_t>(status.st_ino);
  return true;
#endif
}

// Makes a new file or fails; a name already taken gives EEXIST, which lets a caller try another.
// The descriptor returned is the caller's to close.
int CreateFileIn(const FolderHandle& folder, const std::string& name, int* error, bool writeThrough) {
#if defined(_WIN32)
  // DELETE is asked for now because RenameIn renames through this same handle, and because the
  // clean-up below deletes through it.
  HANDLE handle = OpenRelative(folder.Native(), name, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_CREATE,
                               FILE_NON_DIRECTORY_FILE | (writeThrough ? FILE_WRITE_THROUGH : 0), error);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    // The file was made a moment ago and would stay behind empty; marked so, it goes when the
    // handle is closed.
    FILE_DISPOSITION_INFO dispose = {TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose);
    CloseHandle(handle);
    *error = ENOMEM;
  }
  return fd;
#else
  (void)writeThrough;  // natively the data is synced before the rename instead
  // O_EXCL makes a new file or fails: a link at that name is never followed.
  const int fd =
      openat(folder.Descriptor(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_BINARY, 0666);
  if (fd < 0) *error = errno;
  return fd;
#endif
}

int OpenFileIn(const FolderHandle& folder, const std::string& name, const std::string& subject,
               Failure* failure) {
#if defined(_WIN32)
  int error = 0;
  HANDLE handle = OpenRelative(folder.Native(), name, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &error);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(failure, subject, error == ELOOP ? ERR_ACCESS : CodeOfErrno(error),
         error == ELOOP ? "a link now stands there; not followed" : std::string("cannot open it: ") + strerror(error));
    return -1;
  }
  return ReadingDescriptor(handle, subject, ERR_ACCESS,
                           "not a regular file (a link or reparse point now stands there); not followed", failure);
#else
  // Not blocking: a FIFO put there opens at once, and is then refused.
  const int fd = openat(folder.Descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    Fail(failure, subject, error == ELOOP ? ERR_ACCESS : CodeOfErrno(error),
         error == ELOOP ? "a link now stands there; not followed" : std::string("cannot open it: ") + strerror(error));
    return -1;
  }
  return ReadingDescriptor(fd, subject, ERR_ACCESS, "not a regular file (a FIFO, device or folder now stands there)",
                           failure);
#endif
}

// Opens a path the user named, so links are followed; it must still end at a regular file. The
// descriptor returned reads in blocking mode and is the caller's to close.
int OpenNamedFile(const std::string& path, const std::string& subject, Failure* failure) {
#if defined(_WIN32)
  // The full name in the system's long form, which has no bound of MAX_PATH.
  const std::wstring wide = Wide(path);
  // The first call counts the terminator and the second does not: for C:\a.tif they give 9 and 8.
  // If the second answer is not smaller than the first, the name grew in between; full is then
  // left empty and the open counts as failed.
  const DWORD chars = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(chars, L'\0');
  const DWORD got = chars == 0 ? 0 : GetFullPathNameW(wide.c_str(), chars, &full[0], nullptr);
  full.resize(got < chars ? got : 0);
  HANDLE handle = full.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW((L"\\\\?\\" + full).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(failure, subject, ERR_OPEN, "cannot open it: system error " + std::to_string(GetLastError()));
    return -1;
  }
  return ReadingDescriptor(handle, subject, ERR_OPEN, "not a regular file", failure);
#else
  // O_NONBLOCK keeps a FIFO without a writer from holding the open up for ever; ReadingDescriptor
  // then refuses it, or clears the flag for a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    Fail(failure, subject, CodeOfErrno(error), std::string("cannot open it: ") + strerror(error));
    return -1;
  }
  return ReadingDescriptor(fd, subject, ERR_OPEN, "not a regular file", failure);
#endif
}

int OpenAppendIn(const FolderHandle& folder, const std::string& name, int* error) {
#if defined(_WIN32)
  // FILE_APPEND_DATA without the right to write data lets the handle add at the end but not change
  // what is there.
  HANDLE handle = OpenRelative(folder.Native(), name, GENERIC_READ | FILE_APPEND_DATA, FILE_OPEN_IF,
                               FILE_NON_DIRECTORY_FILE, error);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (KindOfHandle(handle) != 1) {
    CloseHandle(handle);
    *error = ELOOP;
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    *error = ENOMEM;
  }
  return fd;
#else
  // Not blocking: a FIFO with no reader fails at once, one with a reader is refused.
  const int fd = openat(folder.Descriptor(), name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                        O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno == ENXIO || errno == EISDIR ? ELOOP : errno;
    return -1;
  }
  struct stat status;
  // The flags are set to O_APPEND and not to 0 as in ReadingDescriptor: that drops O_NONBLOCK but
  // keeps writes going to the file's end.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    close(fd);
    *error = ELOOP;
    return -1;
  }
  return fd;
#endif
}

// Puts a finished file in its place, replacing a file already called to. Win32 goes by fd and
// POSIX by from, so a caller must pass both for the same file, and on Win32 fd must have been
// opened with DELETE access, as CreateFileIn does.
bool RenameIn(const FolderHandle& folder, int fd, const std::string& from, const std::string& to,
              std::string* error) {
#if defined(_WIN32)
  (void)from;
  // Renamed through the file's own handle, to a name relative to the folder's.
  const std::wstring name = Wide(to);
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = static_cast<HANDLE>(folder.Native());
  // Counted in bytes and without a terminator: a name of 5 characters gives 10.
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io;
  const NTSTATUS status = NtSetInformationFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &io, info,
                                               static_cast<ULONG>(buffer.size()),
                                               static_cast<FILE_INFORMATION_CLASS>(FILE_RENAME_INFORMATION_CLASS));
  if (status >= 0) return true;
  *error = "system status " + std::to_string(static_cast<uint32_t>(status));
  return false;
#else
  (void)fd;
  if (renameat(folder.Descriptor(), from.c_str(), folder.Descriptor(), to.c_str()) == 0) return true;
  *error = strerror(errno);
  return false;
#endif
}

bool RemoveIn(const FolderHandle& folder, const std::string& name) {
#if defined(_WIN32)
  int error = 0;
  HANDLE handle = OpenRelative(folder.Native(), name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Only marks the file; the name goes once the handle is closed below.
  FILE_DISPOSITION_INFO dispose = {TRUE};
  const bool removed = SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose) != 0;
  CloseHandle(handle);
  return removed;
#else
  return unlinkat(folder.Descriptor(), name.c_str(), 0) == 0;
#endif
}

size_t NameLimit(const FolderHandle& folder) {
#if defined(_WIN32)
  (void)folder;
  return 255;
#else
  // fpathconf gives -1 both for a failure and for no fixed limit; 255 stands in for either.
  const long limit = fpathconf(folder.Descriptor(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
#endif
}

// Adds to entries without clearing it, in the order the system gives, and leaves out "." and "..".
// After a failure the entries read so far are still there, so a caller should go by the result.
bool ListFolder(const FolderHandle& folder, std::vector<FolderEntry>* entries, int* error) {
#if defined(_WIN32)
  // Read through the folder's own handle, in blocks of entries.
  std::vector<uint64_t> buffer(8192);  // 64 KiB, aligned as the entries must be
  // The first request starts the listing over, so the same folder handle can be listed again; the
  // later ones go on from where the last block ended.
  FILE_INFO_BY_HANDLE_CLASS part = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(static_cast<HANDLE>(folder.Native()), part, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return true;
      *error = EIO;
      return false;
    }
    part = FileIdBothDirectoryInfo;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(buffer.data());
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring wide(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (wide != L"." && wide != L"..") {
        const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                              nullptr, nullptr);
        std::string name(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0)
          WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &name[0], bytes, nullptr,
                              nullptr);
        const DWORD attributes = info->FileAttributes;
        // The reparse bit is tested before the folder bit, since a junction has both and must
        // count as a link, not as a folder to walk into.
        entries->push_back({name, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FolderEntry::LINK
                                  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0  ? FolderEntry::FOLDER
                                                                                  : FolderEntry::FILE});
      }
      // Entries vary in length; each tells how many bytes on the next one starts, and 0 marks the
      // block's last.
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
#else
  // Opened anew, because closedir also closes the descriptor it was given and the folder's own
  // must live on. A duplicate would share its read position, and a second listing would start at
  // the end.
  const int fd = openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
  if (listing == nullptr) {
    *error = errno;
    if (fd >= 0) close(fd);
    return false;
  }
  // readdir returns null both at the end and on a failure; only errno tells them apart, so it must
  // be 0 before the call.
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat status;
    // Some file systems do not give the kind with the name; then it is asked for, without
    // following a link. If that fails too, the entry is listed as OTHER.
    if (type == DT_UNKNOWN && fstatat(folder.Descriptor(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : S_ISREG(status.st_mode) ? DT_REG
                                                                                                       : DT_UNKNOWN;
    entries->push_back({name, type == DT_DIR ? FolderEntry::FOLDER : type == DT_LNK ? FolderEntry::LINK
                              : type == DT_REG ? FolderEntry::FILE : FolderEntry::OTHER});
    errno = 0;
  }
  // Taken before closedir, which may set errno itself.
  const int failed = errno;
  closedir(listing);
  if (failed != 0) *error = failed;
  return failed == 0;
#endif
}

// Adds the names of regular files; natively only those owned by the process's effective user. If
// the listing fails, names is left as it was.
bool RegularFilesIn(const FolderHandle& folder, std::vector<std::string>* names) {
  std::vector<FolderEntry> entries;
  int error = 0;
  if (!ListFolder(folder, &entries, &error)) return false;
  for (const FolderEntry& entry : entries) {
    if (entry.kind != FolderEntry::FILE) continue;
#if !defined(_WIN32)
    struct stat status;
    // Looked at again although the listing gave the kind: the listing does not tell the owner, and
    // the name may hold something else by now. A file gone since is passed over.
    if (fstatat(folder.Descriptor(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != geteuid())
      continue;
#endif
    names->push_back(entry.name);
  }
  return true;
}

bool FolderIdentity(const FolderHandle& folder, FileIdentity* identity) {
#if defined(_WIN32)
  return IdentityOfHandle(static_cast<HANDLE>(folder.Native()), identity);
#else
  return IdentityOfDescriptor(folder.Descriptor(), identity);
#endif
}

// "a/b.tif" gives "a" and "b.tif", "b.tif" gives "." and "b.tif", "/b.tif" gives "/" and "b.tif",
// and "a/" gives "a" and an empty name. path is read again after folder is set, so the two must
// not be the same string.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  *folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
#if defined(_WIN32)
  // "C:\name": the drive's root, not its current folder.
  if (slash == 2 && path[1] == ':') *folder = path.substr(0, 3);
#endif
  *name = path.substr(slash + 1);
}
