// The file-system layer's calls that differ by platform: Win32.
#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "fs.h"
#include "viv_errors.h"


// Gives the Win32 bodies of the file-system layer's platform calls, some of them fixed answers or
// no-ops. Where a body needs a handle it takes it from the descriptor, which stays open and the
// caller's to close.
bool FolderIgnoresCase(const std::string&) { return true; }

void NoteListedIdentity(const FolderHandle& folder, const std::string& name, FileIdentity* identity) {
  IdentityIn(folder, name, identity);
}

bool OpenedAsListed(int fd, const FileIdentity& listed) {
  FileIdentity opened;
  return IdentityOfDescriptor(fd, &opened) && opened == listed;
}

const bool HASHING_STREAMS = false;

FILE* OpenHashingStream(int, PassingHash*) { return nullptr; }

int64_t SizeOfDescriptor(int fd) { return _lseeki64(fd, 0, SEEK_END); }

void RemoveMadeFile(const FolderHandle&, const std::string&, int fd) {
  // The mark is put on the open file, so the name goes only once its handles are closed.
  FILE_DISPOSITION_INFO dispose = {TRUE};
  SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileDispositionInfo, &dispose,
                             sizeof dispose);
}

void KeepMode(int, uint32_t) {}

bool SyncData(int fd, int32_t* code, std::string* why) {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) return true;
  // Read at once, before another call can replace it.
  const DWORD error = GetLastError();
  *code = error == ERROR_DISK_FULL ? ERR_DISK_FULL : ERR_WRITE;
  *why = "system error " + std::to_string(error);
  return false;
}

int SyncFolderAfterRename(const FolderHandle&) { return 0; }
