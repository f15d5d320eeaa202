// The process's calls to its system (system.h): Win32.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "system.h"

// Answers what the tool asks of its system through Win32 and the C runtime. The interruption
// callback is the only state kept: WatchInterruptions stores it, and OnConsoleEvent calls it later
// on a thread the system starts. Until then the console's default handling applies.
const char PATH_SEPARATORS[] = "/\\";
const char JOBS_HELP[] =
    "jobs at once, 1 to 1024 (default: the CPUs this process may use, those of its affinity mask); "
    "fewer when open files are scarce or threads cannot start";

const char OCR_JOBS_HELP[] =
    "--ocr: pages recognised at once, 1 to 1024, the document still written in page order "
    "(default: the CPUs this process may use, those of its affinity mask)";

namespace {

void (*Interrupted)(int signal) = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // FALSE hands closing, logoff and shutdown on to the next handler; TRUE below stops the default
  // one from ending the process.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  Interrupted(SIGINT);
  return TRUE;
}

}  // namespace

uint32_t ProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

bool ProcessEnded(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // No process has this id; any other failure, such as denied access, counts as still running.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // An ended process can still be opened while a handle to it remains, so the exit code decides.
  const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

void MachineName(char* name, size_t size) {
  DWORD length = static_cast<DWORD>(size);
  if (!GetComputerNameA(name, &length)) name[0] = 0;
}

bool UtcTime(time_t now, struct tm* utc) { return gmtime_s(utc, &now) == 0; }

void WatchInterruptions(void (*interrupt)(int signal)) {
  // Stored before the handler is registered, because OnConsoleEvent calls it without a null check.
  Interrupted = interrupt;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

uint64_t OpenFileLimit() { return static_cast<uint64_t>(_getmaxstdio()); }

// Text mode would write each \n as \r\n and end input at Ctrl+Z.
void BinaryStream(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

std::string WhyNotOpened(const std::string& path) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return strerror(errno);
  _close(fd);
  return "";
}

void LimitRecognitionThreads() {
  // The Win32 module's Tesseract is built without OpenMP.
}

std::string WhereLanguageDataGoes(const std::vector<std::string>& names) {
  // The files go beside the program, or where TESSDATA_PREFIX says.
  std::string files;
  // "deu" and "script/Latin" give "deu.traineddata, script/Latin.traineddata".
  for (const std::string& name : names) files += (files.empty() ? "" : ", ") + name + ".traineddata";
  return "put " + files + " into the tessdata folder beside cmptool.exe, or into the folder TESSDATA_PREFIX names";
}
