// The functions of the internet library the driver looks up: combining a name
// with a base URL, sessions (cache only, or network that fills the cache), streams
// opened from a URL, sequential reads, positioning of http and https streams, close.
#include <curl/curl.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net_internal.h"

enum : DWORD { NET_SESSION_CACHE_ONLY = 0x01000000u };
enum : uint32_t { NET_SESSION = 0x6e657453u, NET_STREAM = 0x6e657452u, NET_CLOSED = 0 };

struct NetHandle {
  uint32_t kind;     // NET_SESSION, NET_STREAM; NET_CLOSED once closed
  bool cacheOnly;    // session: answers from the cache only
  char agent[256];   // session
  int fd;            // stream: the cache entry it reads
  bool positionable; // stream: http and https streams can be positioned
  int64_t size;      // stream: the entry's size; complete entries never change
  int64_t position;  // stream: where the next read starts
};

static NetHandle* HandleOf(void* handle, uint32_t kind) {
  NetHandle* net = static_cast<NetHandle*>(handle);
  if (net == nullptr || net->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return net;
}

// True when the name is a whole URL of its own (it has a scheme).
static bool IsAbsoluteUrl(const char* name) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  const bool absolute = curl_url_set(parsed, CURLUPART_URL, name, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return absolute;
}

VIV_EXTERN_C VIV_EXPORT BOOL WINAPI InternetCombineUrlA(const char* base, const char* relative,
                                                        char* buffer, DWORD* length, DWORD flags) {
  if (relative == nullptr || buffer == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (base == nullptr || base[0] == '\0' || IsAbsoluteUrl(relative))
    return NetCopyText(relative, buffer, length);
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  char* combined = nullptr;
  BOOL done = FALSE;
  // The URL API resolves a relative URL against the one it holds.
  if (curl_url_set(parsed, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_URL, relative, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &combined, 0) == CURLUE_OK) {
    done = NetCopyText(combined, buffer, length);
  } else {
    SetLastError(NET_ERROR_INVALID_URL);
  }
  curl_free(combined);
  curl_url_cleanup(parsed);
  return done;
}

VIV_EXTERN_C VIV_EXPORT void* WINAPI InternetOpenA(const char* agent, DWORD accessType,
                                                   const char* proxy, const char* bypass,
                                                   DWORD flags) {
  // Only the system's configured settings (the proxy environment variables, which
  // libcurl honours) are offered.
  if (accessType != 0 || proxy != nullptr || bypass != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  NetHandle* session = static_cast<NetHandle*>(calloc(1, sizeof(NetHandle)));
  if (session == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  session->kind = NET_SESSION;
  session->cacheOnly = (flags & NET_SESSION_CACHE_ONLY) != 0;
  session->fd = -1;
  if (agent != nullptr) {
    strncpy(session->agent, agent, sizeof session->agent - 1);
    session->agent[sizeof session->agent - 1] = '\0';
  }
  return session;
}

// Fetches url into a temporary entry and renames it complete; the entry then stays
// open for the new stream. -1 with the last error set when anything fails, and no
// part of the response is left behind.
static int FetchIntoCache(const NetSettings& settings, const NetHandle* session, const char* url,
                          const char* key) {
  char tempPath[1200];
  const int fd = NetCacheBegin(settings, key, tempPath);
  if (fd < 0) {
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "cannot write to the cache folder");
    return -1;
  }
  DWORD error = NetFetch(settings, session->agent, url, fd);
  if (error == 0 && !NetCacheCommit(settings, fd, key, tempPath)) {
    error = NET_ERROR_INTERNAL;
    NetFail(error, error, "cannot write to the cache folder");
  }
  if (error != 0) {
    unlink(tempPath);
    close(fd);
    return -1;
  }
  return fd;
}

VIV_EXTERN_C VIV_EXPORT void* WINAPI InternetOpenUrlA(void* handle, const char* url,
                                                      const char* headers, DWORD headersLength,
                                                      DWORD flags, uintptr_t context) {
  NetClearReason();
  NetHandle* session = HandleOf(handle, NET_SESSION);
  if (session == nullptr) return nullptr;
  char scheme[8];
  char key[NET_KEY_SIZE];
  if (url == nullptr || !NetParseUrl(url, scheme, sizeof scheme, key)) {
    NetFail(NET_ERROR_UNRECOGNIZED_SCHEME, NET_ERROR_UNRECOGNIZED_SCHEME,
            "not an http, https or ftp URL");
    return nullptr;
  }
  NetSettings settings;
  if (!NetReadSettings(&settings)) {
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "the internet library's settings are malformed");
    return nullptr;
  }
  int fd;
  if (session->cacheOnly) {
    fd = NetCacheOpen(settings, key);
    if (fd < 0) NetFail(ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, "not in the cache");
  } else if (!NetCacheReady(settings)) {
    fd = -1;
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "the cache folder is not the user's own");
  } else {
    fd = FetchIntoCache(settings, session, url, key);
  }
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_size > INT32_MAX)) {
    close(fd);
    fd = -1;
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "the cache entry cannot be read");
  }
  if (fd < 0) return nullptr;
  NetHandle* stream = static_cast<NetHandle*>(calloc(1, sizeof(NetHandle)));
  if (stream == nullptr) {
    close(fd);
    NetFail(ERROR_NOT_ENOUGH_MEMORY, 0, "out of memory");
    return nullptr;
  }
  stream->kind = NET_STREAM;
  stream->fd = fd;
  stream->positionable = strcmp(scheme, "ftp") != 0;
  stream->size = info.st_size;
  return stream;
}

VIV_EXTERN_C VIV_EXPORT BOOL WINAPI InternetReadFile(void* handle, void* buffer, DWORD count,
                                                     DWORD* read) {
  NetHandle* stream = HandleOf(handle, NET_STREAM);
  if (stream == nullptr) return FALSE;
  if (read == nullptr || (buffer == nullptr && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(stream->fd, static_cast<char*>(buffer) + done, count - done,
                              static_cast<off_t>(stream->position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetLastError(NET_ERROR_INTERNAL);
      return FALSE;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
    stream->position += got;
  }
  *read = static_cast<DWORD>(done);
  return TRUE;
}

VIV_EXTERN_C VIV_EXPORT DWORD WINAPI InternetSetFilePointer(void* handle, LONG distance,
                                                            LONG* high, DWORD method,
                                                            uintptr_t context) {
  NetHandle* stream = HandleOf(handle, NET_STREAM);
  if (stream == nullptr) return INVALID_SET_FILE_POINTER;
  if (!stream->positionable) {
    SetLastError(NET_ERROR_INVALID_OPERATION);
    return INVALID_SET_FILE_POINTER;
  }
  if ((high != nullptr && *high != 0) || method > 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const int64_t from = method == 0 ? 0 : method == 1 ? stream->position : stream->size;
  const int64_t target = from + distance;
  // Positions are signed 32-bit; before the start there is none.
  if (target < 0 || target > INT32_MAX) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  stream->position = target;
  return static_cast<DWORD>(target);
}

VIV_EXTERN_C VIV_EXPORT BOOL WINAPI InternetCloseHandle(void* handle) {
  NetHandle* net = static_cast<NetHandle*>(handle);
  if (net == nullptr || (net->kind != NET_SESSION && net->kind != NET_STREAM)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (net->kind == NET_STREAM) close(net->fd);
  net->kind = NET_CLOSED;
  free(net);
  return TRUE;
}
