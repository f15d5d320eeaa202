// The URL steps of FileOpen: load the internet library, combine the name with the
// base URL, open it from the cache, or fetch it once over the network into the cache
// and open it from there; and the reopening of a record's URL.
#include <string.h>

#include "viv_atomic.h"
#include "fileio/url_access.h"
#include "viv_text.h"

#if !defined(LOAD_LIBRARY_SEARCH_SYSTEM32)
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#endif

enum : DWORD {
  INTERNET_OPEN_TYPE_CONFIGURED = 0,   // the system's configured proxy settings
  INTERNET_SESSION_CACHE_ONLY = 0x01000000u,  // requests are answered from the cache only
  INTERNET_SESSION_NETWORK = 0,
};

static const char INTERNET_LIBRARY[] = "WININET";
static const char INTERNET_AGENT[] = "TevFile";

uint32_t InternetLoadFailed = 0;
const char DefaultBaseUrl[] = "";

bool UrlHasPrefix(const char* name, const char* prefix) {
  for (; *prefix != '\0'; ++name, ++prefix) {
    char c = *name;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *prefix) return false;
  }
  return true;
}

bool UrlIsInternetName(const char* name) {
  return UrlHasPrefix(name, "http:") || UrlHasPrefix(name, "https:") || UrlHasPrefix(name, "ftp:");
}

template <typename Fn>
static Fn InternetProc(const FileRec* record, const char* name) {
  if (record->internetLib == nullptr) return nullptr;
  FARPROC proc = GetProcAddress(record->internetLib, name);
  return proc != nullptr ? ProcAs<Fn>(proc) : nullptr;
}

// Loads the internet library for the record from the system's own directory only
// (never the current or the program's directory), with no dialog box when it is
// missing. A system whose loader refuses the search flag (as older ones do) gets the
// library by its full path in the system folder, which is as safe.
static void UrlLoadLibrary(FileRec* record) {
  const UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibraryExA(INTERNET_LIBRARY, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    char path[MAX_PATH + 1];
    if (FileModulePath(MODULE_FOLDER_SYSTEM, INTERNET_LIBRARY, path, sizeof path))
      library = LoadLibraryA(path);
  }
  SetErrorMode(previous);
  record->internetLib = library;
  if (library == nullptr) AtomicStore(&InternetLoadFailed, 1u);
}

// Resolves the working name against the base URL into openName. False when a base
// URL is there and the name cannot be resolved against it (no combining, a failed
// one, or a result that does not fit): the name alone would be another document.
// Without a base, a failed combining leaves the name as given, never what the library
// left half written.
static bool UrlCombine(const FileRec* record, const char* working, char* openName,
                       const char* baseUrl, const char* given) {
  const bool hasBase = baseUrl[0] != '\0';
  if (hasBase && VivTextLength(baseUrl, FILE_NAME_CAPACITY) >= FILE_NAME_CAPACITY) return false;
  InternetCombineUrlFn combine = InternetProc<InternetCombineUrlFn>(record, "InternetCombineUrlA");
  if (combine == nullptr) return !hasBase;
  DWORD length = URL_COMBINED_CAPACITY;
  const bool combined = combine(baseUrl, working, openName, &length, 0) != FALSE;
  const bool fits = VivTextLength(openName, URL_COMBINED_CAPACITY) < URL_COMBINED_CAPACITY;
  if (combined && fits) return true;
  FileNameCopy(openName, given);
  return !hasBase;
}

// Fetches url once through a network session of its own, which leaves the response
// in the cache; the data read is dropped. True when the fetch ran to its end.
static bool UrlFetch(const FileRec* record, const char* url) {
  InternetOpenFn openSession = InternetProc<InternetOpenFn>(record, "InternetOpenA");
  InternetOpenUrlFn openUrl = InternetProc<InternetOpenUrlFn>(record, "InternetOpenUrlA");
  InternetReadFileFn read = InternetProc<InternetReadFileFn>(record, "InternetReadFile");
  InternetCloseHandleFn close = InternetProc<InternetCloseHandleFn>(record, "InternetCloseHandle");
  if (openSession == nullptr || openUrl == nullptr || read == nullptr || close == nullptr)
    return false;
  HINTERNET network = openSession(INTERNET_AGENT, INTERNET_OPEN_TYPE_CONFIGURED, nullptr,
                                  nullptr, INTERNET_SESSION_NETWORK);
  if (network == nullptr) return false;
  HINTERNET request = openUrl(network, url, nullptr, 0, 0, 0);
  if (request == nullptr) {
    close(network);
    return false;
  }
  uint8_t scratch[URL_FETCH_BLOCK];
  DWORD got = 0;
  while (read(request, scratch, sizeof scratch, &got) && got != 0) got = 0;
  close(request);
  close(network);
  return true;
}

UrlStep UrlOpenSteps(FileRec* record, const char* working, char* openName, const char* baseUrl,
                     const char* given) {
  if (AtomicLoad(&InternetLoadFailed) == 0 && (baseUrl[0] != '\0' || UrlIsInternetName(working)))
    UrlLoadLibrary(record);
  // A URL that cannot be had fails the open: its text never reaches the local open,
  // where a file planted under that name in the current folder would answer for it (no
  // Win32 file can have such a name, so this is what Win32 does too). Without the
  // library base URLs are ignored: a relative name is a local one.
  if (record->internetLib == nullptr)
    return UrlIsInternetName(working) ? URL_REFUSED : URL_LOCAL;
  if (!UrlCombine(record, working, openName, baseUrl, given)) return URL_REFUSED;
  if (!UrlIsInternetName(openName)) return URL_LOCAL;

  InternetOpenFn openSession = InternetProc<InternetOpenFn>(record, "InternetOpenA");
  if (openSession == nullptr) return URL_REFUSED;
  record->session = openSession(INTERNET_AGENT, INTERNET_OPEN_TYPE_CONFIGURED, nullptr, nullptr,
                                INTERNET_SESSION_CACHE_ONLY);
  if (record->session == nullptr) return URL_REFUSED;
  InternetOpenUrlFn openUrl = InternetProc<InternetOpenUrlFn>(record, "InternetOpenUrlA");
  if (openUrl == nullptr) return URL_REFUSED;
  record->stream = openUrl(record->session, openName, nullptr, 0, 0, 0);
  if (record->stream == nullptr) {
    if (!UrlFetch(record, openName)) return URL_REFUSED;
    record->stream = openUrl(record->session, openName, nullptr, 0, 0, 0);
    if (record->stream == nullptr) return URL_REFUSED;
  }
  record->methods = &UrlFileMethods;
  if (UrlHasPrefix(openName, "ftp:")) {
    record->isFtp = 1;
    record->ftpPosition = 0;
    record->ftpLength = 0;
  }
  memcpy(record->name, openName, FILE_NAME_CAPACITY);
  return URL_OPENED;
}

void UrlReopen(FileRec* record) {
  InternetCloseHandleFn close = InternetProc<InternetCloseHandleFn>(record, "InternetCloseHandle");
  InternetOpenUrlFn openUrl = InternetProc<InternetOpenUrlFn>(record, "InternetOpenUrlA");
  if (close == nullptr || openUrl == nullptr || record->stream == nullptr) return;
  close(record->stream);
  record->stream = openUrl(record->session, record->name, nullptr, 0, 0, 0);
  record->ftpPosition = 0;
}
