// Folders held open, and the files in them made, opened, renamed and removed by a name
// of one component relative to the folder's own handle: a folder that is entered is
// entered from the one above it, one component at a time, and no link, reparse point
// or other thing in the way is ever followed. A folder swapped for a link after it was
// entered changes nothing: the handle still holds the folder that was entered.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "basics.h"

// Which file a name reaches: device and inode (volume and file index on Win32).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Opens the folder path names as the user gave it (links in it followed); false with
  // *error errno's value (ENOTDIR when it is not a folder).
  bool Open(const std::string& path, int* error);
  // The same, failure set to "cannot open the folder: REASON" for path.
  bool Open(const std::string& path, Failure* failure);
  // The folder relative ('/'-separated, no "." or ".." components; "" is this one)
  // names below this one, entered one component at a time, each made first when
  // missing and make is set. Anything but a folder in the way is refused: a link or
  // reparse point is never followed.
  bool Enter(const std::string& relative, bool make, FolderHandle* inner, Failure* failure) const;
  bool IsOpen() const;
  // The folder's name, for messages and for the names of what is inside it.
  const std::string& Path() const { return path_; }
  // The name of entry inside the folder.
  std::string Inside(const std::string& entry) const;
#if defined(_WIN32)
  void* Native() const { return handle_; }
#else
  int Descriptor() const { return fd_; }
#endif

 private:
  void Close();

  std::string path_;
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// What stands at name in folder itself (not followed): 0 nothing, 1 a regular file, -1
// anything else; *mode its permission bits (0666 on Win32).
int WhatStandsIn(const FolderHandle& folder, const std::string& name, uint32_t* mode);
// The identity of what stands at name in folder (not followed; under Wine, which
// follows a link it cannot tell, the identity of what the link names); false when
// nothing.
bool IdentityIn(const FolderHandle& folder, const std::string& name, FileIdentity* identity);
// The identity of the file path reaches (links followed); false when there is none.
bool IdentityOf(const std::string& path, FileIdentity* identity);
// The identity of the file an open descriptor holds.
bool IdentityOfDescriptor(int fd, FileIdentity* identity);
// A new file at name in folder, open for reading and writing (with the right to rename
// and delete it through its handle on Win32); -1 with *error errno's value (EEXIST when
// the name is taken, by anything, a link included).
// writeThrough (Win32): every write and the file's rename through its handle reach the
// disk before they return.
int CreateFileIn(const FolderHandle& folder, const std::string& name, int* error, bool writeThrough = false);
// The regular file at name in folder, open for reading; a link, a FIFO, a device or a
// folder is refused without blocking. -1 with failure set.
int OpenFileIn(const FolderHandle& folder, const std::string& name, const std::string& subject,
               Failure* failure);
// The regular file path names as the user gave it (links followed; on Win32 past
// MAX_PATH too), open for reading without blocking on a FIFO; -1 with failure set.
int OpenNamedFile(const std::string& path, const std::string& subject, Failure* failure);
// The regular file at name in folder, or a new one there, open for reading and
// appending; -1 with *error errno's value, ELOOP when a link, FIFO, device or folder
// stands there (refused without blocking).
int OpenAppendIn(const FolderHandle& folder, const std::string& name, int* error);
// Renames from to to inside folder, replacing a file at to; fd is from's open
// descriptor (Win32 renames through it). False with *error set.
bool RenameIn(const FolderHandle& folder, int fd, const std::string& from, const std::string& to,
              std::string* error);
// Removes the name (a link itself, never what it names) from folder.
bool RemoveIn(const FolderHandle& folder, const std::string& name);
// The longest file name, in bytes, that folder's file system takes.
size_t NameLimit(const FolderHandle& folder);
// An entry of a folder as the folder holds it: a link is a link (on Win32 a reparse
// point, as which Wine shows a Unix link to a folder, but not one to a file).
struct FolderEntry {
  enum Kind { FILE, FOLDER, LINK, OTHER };
  std::string name;
  Kind kind;
};
// The entries of folder (not "." or ".."), read through its handle, in the folder's
// order; false with *error errno's value.
bool ListFolder(const FolderHandle& folder, std::vector<FolderEntry>* entries, int* error);
// The entries of folder that are regular files of this user, by name, as they stand.
bool RegularFilesIn(const FolderHandle& folder, std::vector<std::string>* names);
// The identity of the folder held.
bool FolderIdentity(const FolderHandle& folder, FileIdentity* identity);
// The driver's code nearest to a C library error, so that every failure has a name.
int32_t CodeOfErrno(int error);
// path's folder and last component, split at '/' (and '\\' on Win32); "." when there
// is no folder part.
void SplitPath(const std::string& path, std::string* folder, std::string* name);
// True when the folder's file system takes names that differ only in case as one:
// always on Win32; elsewhere asked of the folder, with a file made there and looked
// up again under the other case.
bool FolderIgnoresCase(const std::string& folder);
// Notes the identity of the file listed at name in folder, where the platform cannot
// tell by an opened handle whether a link was followed (Wine): one gone since it was
// listed has none, and fails when opened. Nothing elsewhere.
void NoteListedIdentity(const FolderHandle& folder, const std::string& name, FileIdentity* identity);
// False when fd, just opened, is not the file listed (NoteListedIdentity); always true
// where the open itself follows no link.
bool OpenedAsListed(int fd, const FileIdentity& listed);

class PassingHash;
// True where a stream can hand what is written through it to a digest as it passes
// (OpenHashingStream): POSIX's fopencookie; on Windows the digest is taken by reading
// the file back.
extern const bool HASHING_STREAMS;
// A read and write stream over fd, which it takes, that hands each write to hash at its
// offset; null when it cannot be made (or where HASHING_STREAMS is false).
FILE* OpenHashingStream(int fd, PassingHash* hash);
// The size of fd's file, -1 when it cannot be told.
int64_t SizeOfDescriptor(int fd);
// Removes the file just made at name in folder, open at fd, that is not to be kept:
// by its name relative to the folder (which removes a link put there, never what it
// points to), or on Windows through its handle, so that a name a link may have
// taken over is never used. Before fd is closed.
void RemoveMadeFile(const FolderHandle& folder, const std::string& name, int fd);
// Gives fd's file the permission bits mode (POSIX; nothing on Windows).
void KeepMode(int fd, uint32_t mode);
// Puts fd's data on disk. False with *code (ERR_DISK_FULL or ERR_WRITE) and *why set.
bool SyncData(int fd, int32_t* code, std::string* why);
// After a rename into folder: syncs it, or waits for a sync of it that covers this
// caller's rename (jobs side by side share one). 0, or the errno of the sync that
// failed; always 0 on Windows, where the rename was written through.
int SyncFolderAfterRename(const FolderHandle& folder);
