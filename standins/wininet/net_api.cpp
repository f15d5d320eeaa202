// The functions of the internet library the driver looks up: combining a name
// with a base URL, sessions (cache only, or network that fills the cache), streams
// opened from a URL, sequential reads, positioning of http and https streams, close.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // copy_file_range
#endif
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "net_internal.h"

enum : DWORD { NET_SESSION_CACHE_ONLY = 0x01000000u };
enum : uint32_t { NET_SESSION = 0x6e657453u, NET_STREAM = 0x6e657452u, NET_CLOSED = 0 };

struct NetHandle {
  uint32_t kind;     // NET_SESSION, NET_STREAM; NET_CLOSED once closed
  bool cacheOnly;    // session: answers from the cache only
  char agent[256];   // session
  int fd;            // stream: the cache entry it reads; session: the ftp entry it served last
  char key[NET_KEY_SIZE];  // session: the name of that entry
  bool positionable; // stream: http and https streams can be positioned
  int64_t size;      // the body's size (of the stream's entry, of the session's last)
  int64_t position;  // stream: where the next read starts
};

// The entry that the calling thread fetched last, kept open and held from eviction
// until the cache-only session opens it: the open that follows a fetch finds what
// was fetched, whatever other fetches evict meanwhile, and even when the response may
// not be kept (no-store) or is stale at once (no-cache, max-age=0).
struct FetchedEntry {
  char key[NET_KEY_SIZE];
  int fd = -1;
  int64_t size;
  ~FetchedEntry() {
    if (fd >= 0) close(fd);
  }
};
static thread_local FetchedEntry LastFetched;

static NetHandle* HandleOf(void* handle, uint32_t kind) {
  NetHandle* net = static_cast<NetHandle*>(handle);
  if (net == nullptr || net->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return net;
}

VIV_EXTERN_C VIV_EXPORT BOOL WINAPI InternetCombineUrlA(const char* base, const char* relative,
                                                        char* buffer, DWORD* length, DWORD flags) {
  if (relative == nullptr || buffer == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return NetCombineUrl(base, relative, buffer, length);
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

static void KeepFetched(const char* key, int fd, int64_t size) {
  if (LastFetched.fd >= 0) close(LastFetched.fd);
  LastFetched.fd = dup(fd);
  LastFetched.size = size;
  memcpy(LastFetched.key, key, NET_KEY_SIZE);
}

// Copies the body of the entry open as from into the new entry open as to: in the
// kernel where the file system can, else through a buffer.
static bool CopyBody(int from, int to, int64_t size) {
  loff_t in = 0;
  loff_t out = 0;
  bool kernel = true;
  char block[65536];
  while (size > 0) {
    ssize_t moved;
    if (kernel) {
      moved = copy_file_range(from, &in, to, &out, static_cast<size_t>(size), 0);
      if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                        errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      const size_t want = size < static_cast<int64_t>(sizeof block) ? static_cast<size_t>(size)
                                                                    : sizeof block;
      moved = pread(from, block, want, in);
      if (moved > 0 && pwrite(to, block, static_cast<size_t>(moved), out) != moved) moved = -1;
      if (moved > 0) {
        in += moved;
        out += moved;
      }
    }
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    size -= moved;
  }
  return true;
}

// Fetches url over the network (conditionally when a stale entry is there; not at all
// when a fresh one is) and keeps the response as the entry of key: an answered request
// that fails leaves nothing new; a server that cannot be reached leaves the entry
// there servable. The entry's descriptor (its body's size to size), or -1 with the
// reason recorded.
static int FetchEntry(const NetSettings& settings, const NetHandle* session, const char* url,
                      const char* key, int64_t* size) {
  NetEntryInfo old;
  const int oldFd = NetCacheOpen(settings, key, &old);
  if (oldFd >= 0 && NetEntryFresh(settings, old)) {
    // Fetched meanwhile (another job, another process): nothing to ask the server.
    NetCacheHold(oldFd);
    KeepFetched(key, oldFd, old.bodySize);
    *size = old.bodySize;
    return oldFd;
  }
  char tempPath[1200];
  const int fd = NetCacheBegin(settings, tempPath);
  if (fd < 0) {
    if (oldFd >= 0) close(oldFd);
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "cannot write to the cache folder");
    return -1;
  }
  NetResponse response = {};
  const DWORD error = NetFetch(settings, session->agent, url, fd, oldFd >= 0 ? &old : nullptr,
                               &response);
  if (error != 0) {
    NetCacheDiscard(fd, tempPath);
    if (oldFd < 0) return -1;
    if (!NetUnreachable(error) || (old.flags & NET_ENTRY_NO_STALE) != 0) {
      close(oldFd);
      return -1;
    }
    // Offline: what the cache has is served stale.
    NetClearReason();
    NetCacheHold(oldFd);
    KeepFetched(key, oldFd, old.bodySize);
    *size = old.bodySize;
    return oldFd;
  }
  NetEntryInfo info = response.info;
  bool kept = true;
  if (response.status == 304) {
    // Not modified: the entry's body under the new freshness. A 304 updates what it
    // repeats: without a Cache-Control of its own, the stored one stands (its no-cache
    // or must-revalidate, and its lifetime, counted again from now).
    if (!response.cacheControl) {
      info.flags = old.flags;
      info.lifetime = old.lifetime;
    }
    if (info.etag[0] == '\0') memcpy(info.etag, old.etag, sizeof info.etag);
    if (info.lastModified[0] == '\0')
      memcpy(info.lastModified, old.lastModified, sizeof info.lastModified);
    info.bodySize = old.bodySize;
    kept = CopyBody(oldFd, fd, old.bodySize);
  }
  if (oldFd >= 0) close(oldFd);
  if (kept && (info.flags & NET_ENTRY_NO_STORE) != 0) {
    // Never kept: the open that follows reads the nameless copy, and the entry that
    // an earlier response left goes.
    NetCacheRemove(settings, key);
    if (tempPath[0] != '\0') unlink(tempPath);
  } else if (kept) {
    NetCacheHold(fd);
    kept = NetCacheCommit(settings, fd, tempPath, key, info);
  }
  if (!kept) {
    NetCacheDiscard(fd, tempPath);
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "cannot write to the cache folder");
    return -1;
  }
  KeepFetched(key, fd, info.bodySize);
  *size = info.bodySize;
  return fd;
}

// The entry of key for a cache-only session: the one this session served last (an
// ftp record reopening its URL to go back reads what it read before), the one this
// thread just fetched, or a fresh one from the cache. A stale entry is a miss.
static int CachedEntry(const NetSettings& settings, NetHandle* session, const char* key,
                       bool reopens, int64_t* size) {
  if (session->fd >= 0 && strcmp(session->key, key) == 0) {
    *size = session->size;
    return dup(session->fd);
  }
  int fd = -1;
  if (LastFetched.fd >= 0 && strcmp(LastFetched.key, key) == 0) {
    fd = LastFetched.fd;
    *size = LastFetched.size;
    LastFetched.fd = -1;
  } else {
    NetEntryInfo info;
    fd = NetCacheOpen(settings, key, &info);
    if (fd >= 0 && !NetEntryFresh(settings, info)) {
      close(fd);
      fd = -1;
    }
    *size = info.bodySize;
  }
  if (fd < 0 || !reopens) return fd;
  if (session->fd >= 0) close(session->fd);
  session->fd = dup(fd);
  session->size = *size;
  memcpy(session->key, key, NET_KEY_SIZE);
  return fd;
}

VIV_EXTERN_C VIV_EXPORT void* WINAPI InternetOpenUrlA(void* handle, const char* url,
                                                      const char* headers, DWORD headersLength,
                                                      DWORD flags, uintptr_t context) {
  NetClearReason();
  NetHandle* session = HandleOf(handle, NET_SESSION);
  if (session == nullptr) return nullptr;
  char scheme[8];
  char lookup[NET_URL_SIZE];
  if (url == nullptr || !NetParseUrl(url, scheme, sizeof scheme, lookup)) {
    NetFail(NET_ERROR_UNRECOGNIZED_SCHEME, NET_ERROR_UNRECOGNIZED_SCHEME,
            "not an http, https or ftp URL");
    return nullptr;
  }
  NetSettings settings;
  if (!NetReadSettings(&settings)) {
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL,
            "the internet library's settings are malformed");
    return nullptr;
  }
  // Only ftp streams are positioned by opening them again.
  const bool positionable = strcmp(scheme, "ftp") != 0;
  char key[NET_KEY_SIZE];
  int64_t size = 0;
  int fd;
  if (session->cacheOnly) {
    fd = NetCacheKey(settings, lookup, false, key)
             ? CachedEntry(settings, session, key, !positionable, &size)
             : -1;
    if (fd < 0) NetFail(ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, "not in the cache");
  } else if (!NetCacheReady(settings) || !NetCacheKey(settings, lookup, true, key)) {
    fd = -1;
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL,
            "the cache folder is not the user's own, or others may write it");
  } else {
    fd = FetchEntry(settings, session, lookup, key, &size);
  }
  if (fd >= 0 && size > INT32_MAX) {
    close(fd);
    fd = -1;
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "the cache entry is larger than a document");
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
  stream->positionable = positionable;
  stream->size = size;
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
  const int64_t left = stream->size - stream->position;
  if (left <= 0) count = 0;
  else if (static_cast<int64_t>(count) > left) count = static_cast<DWORD>(left);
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
  if (net->fd >= 0) close(net->fd);
  net->kind = NET_CLOSED;
  free(net);
  return TRUE;
}
