// The process's calls to its system (system.h): POSIX.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "system.h"

const char PATH_SEPARATORS[] = "/";
const char JOBS_HELP[] =
    "jobs at once, 1 to 1024 (default: the CPUs this process may use, those of its affinity mask "
    "within its cgroup's CPU limit, cpu.max); fewer when open files are scarce or threads cannot "
    "start, and with --ocr no more than the memory available holds: the lower of MemAvailable and "
    "what the control group's memory.max leaves, at about a byte a pel of --ocr-max-pixels and "
    "192 MiB a job";

const char OCR_JOBS_HELP[] =
    "--ocr: pages recognised at once, 1 to 1024, the document still written in page order "
    "(default: the CPUs this process may use, those of its affinity mask within its cgroup's "
    "CPU limit, cpu.max); no more than the memory available holds, as for convert";

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

bool ProcessEnded(uint32_t pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

void MachineName(char* name, size_t size) {
  if (gethostname(name, size - 1) != 0) name[0] = 0;
}

bool UtcTime(time_t now, struct tm* utc) { return gmtime_r(&now, utc) != nullptr; }

void WatchInterruptions(void (*interrupt)(int signal)) {
  // The signals wait for this one thread; every thread started later inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread([set, interrupt] {
      int signal = 0;
      while (sigwait(&set, &signal) != 0) {
      }
      interrupt(signal);
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the watch (a process limit): the signals end the process as they
    // would without it, and a later run removes what it leaves.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

uint64_t OpenFileLimit() {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return UINT64_MAX;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < files.rlim_max) {
    struct rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(files.rlim_cur);
}

void BinaryStream(FILE*) {}

std::string WhyNotOpened(const std::string& path) {
  // Not blocking, in case a FIFO has taken the name since.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  close(fd);
  return "";
}

void LimitRecognitionThreads() {
  // Debian's libtesseract uses OpenMP.
  setenv("OMP_THREAD_LIMIT", "1", 1);
}

std::string WhereLanguageDataGoes(const std::vector<std::string>& names) {
  // The Debian packages that hold the data.
  std::string packages;
  for (std::string name : names) {
    if (!packages.empty()) packages += " ";
    if (name.compare(0, 7, "script/") == 0) {
      packages += "tesseract-ocr-script-* (the one holding " + name + ")";
    } else {
      for (char& c : name) c = c == '_' ? '-' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
      packages += "tesseract-ocr-" + name;
    }
  }
  return std::string("install the Debian package") + (names.size() == 1 ? " " : "s ") + packages;
}
