// URL access through the system's internet library ("WININET"), loaded at run time
// for each record that may need it: the URL steps of FileOpen, reads, positioning
// and the reopening of ftp streams.
#pragma once

#include "fileio/fileio.h"

// The functions of the internet library the layer looks up by name.
typedef void* HINTERNET;
typedef BOOL(WINAPI* InternetCombineUrlFn)(const char* base, const char* relative, char* buffer,
                                           DWORD* length, DWORD flags);
typedef HINTERNET(WINAPI* InternetOpenFn)(const char* agent, DWORD accessType, const char* proxy,
                                          const char* bypass, DWORD flags);
typedef HINTERNET(WINAPI* InternetOpenUrlFn)(HINTERNET session, const char* url,
                                             const char* headers, DWORD headersLength,
                                             DWORD flags, uintptr_t context);
typedef BOOL(WINAPI* InternetReadFileFn)(HINTERNET stream, void* buffer, DWORD count,
                                         DWORD* read);
typedef DWORD(WINAPI* InternetSetFilePointerFn)(HINTERNET stream, LONG distance, LONG* high,
                                                DWORD method, uintptr_t context);
typedef BOOL(WINAPI* InternetCloseHandleFn)(HINTERNET handle);

enum : uint32_t {
  URL_COMBINED_CAPACITY = FILE_NAME_CAPACITY - 1,  // what the combining is told it may fill
  URL_FETCH_BLOCK = 32000,                         // requests of the one network fetch
  FTP_SKIP_BLOCK = 8192,                           // requests of an ftp skip
};

// Set once loading the internet library failed; no later open tries again.
extern uint32_t InternetLoadFailed;
// The base URL of an open given none: empty.
extern const char DefaultBaseUrl[];

// True when name begins with prefix, letters compared without regard to case.
bool UrlHasPrefix(const char* name, const char* prefix);

// What the URL steps of FileOpen leave to it.
enum UrlStep {
  URL_OPENED,   // the record holds an open stream
  URL_LOCAL,    // the local open follows on the open name
  URL_REFUSED,  // the open fails, never local: a URL that cannot be had, or a base URL
                // that is there and cannot be used
};

// The URL steps of FileOpen for a name of no scheme module. working is the normalised
// name, openName the name as given (replaced by the combined URL), given the caller's
// own text.
UrlStep UrlOpenSteps(FileRec* record, const char* working, char* openName, const char* baseUrl,
                     const char* given);

// Closes the record's stream and opens its name again through its session.
void UrlReopen(FileRec* record);
