// The internet library stand-in of the native build: what its parts share.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "viv_api.h"
#include "viv_win.h"

// Windows error numbers the library reports through SetLastError.
enum : DWORD {
  NET_ERROR_TIMEOUT = 12002,
  NET_ERROR_INTERNAL = 12004,
  NET_ERROR_INVALID_URL = 12005,
  NET_ERROR_UNRECOGNIZED_SCHEME = 12006,
  NET_ERROR_NAME_NOT_RESOLVED = 12007,
  NET_ERROR_INVALID_OPERATION = 12016,
  NET_ERROR_CANNOT_CONNECT = 12029,
  NET_ERROR_CONNECTION_RESET = 12031,
  NET_ERROR_CERT_NAME_INVALID = 12038,
  NET_ERROR_INVALID_CA = 12045,
  NET_ERROR_HTTP_STATUS = 12152,  // the server answered with an error status
  NET_ERROR_REDIRECT_FAILED = 12156,
  NET_ERROR_SECURE_FAILURE = 12175,
};

// Records the reason of a failure for the calling thread (InternetGetLastResponseInfoA
// gives it back: reasonError, the error number that fits or 0, and text) and sets the
// thread's last error to error.
enum : size_t { NET_REASON_SIZE = 512 };
void NetFail(DWORD error, DWORD reasonError, const char* text);
// Forgets the thread's last reason: an open that succeeds leaves none behind.
void NetClearReason();
// Copies text out with the buffer rules of the library's text results: a buffer too
// small (or none) gets nothing, FALSE with ERROR_INSUFFICIENT_BUFFER and the size it
// needs in *length; else the text and its length without the terminating zero.
BOOL NetCopyText(const char* text, char* buffer, DWORD* length);

// Settings, from VIVERE_NET_ environment variables, read when a session opens.
struct NetSettings {
  char cacheDir[1024];        // VIVERE_NET_CACHE_DIR, else the user's XDG cache folder
  int64_t cacheLimit;         // VIVERE_NET_CACHE_LIMIT: bytes the cache may hold
  long connectTimeout;        // VIVERE_NET_CONNECT_TIMEOUT: seconds
  long stallTimeout;          // VIVERE_NET_STALL_TIMEOUT: seconds without a byte
  long maxRedirects;          // VIVERE_NET_MAX_REDIRECTS
  char caFile[1024];          // VIVERE_NET_CA_FILE: a CA file trusted instead of the system's
};

// False when a setting is malformed or the cache folder cannot be named.
bool NetReadSettings(NetSettings* settings);

// Parses a URL of a scheme the library fetches (http, https, ftp): its scheme, lower
// case, and its cache entry name, the SHA-256 of the URL without user name, password
// and fragment in 64 hexadecimal digits. False for any other URL.
enum : size_t { NET_KEY_SIZE = 65 };
bool NetParseUrl(const char* url, char* scheme, size_t schemeSize, char* key);

// Makes the cache folder (owner-only) or checks the one there before an entry is
// written; false when it is not the user's own folder.
bool NetCacheReady(const NetSettings& settings);
// Opens a complete entry for reading and marks it used now; -1 when there is none.
int NetCacheOpen(const NetSettings& settings, const char* key);
// A new temporary entry for key, opened for reading and writing; -1 on failure. Its
// path goes to tempPath (1200 bytes).
int NetCacheBegin(const NetSettings& settings, const char* key, char* tempPath);
// Marks the temporary entry (open as fd) used now, gives it its final name, then
// evicts the least recently used entries (never the one just made) until the cache
// fits its limit.
bool NetCacheCommit(const NetSettings& settings, int fd, const char* key, const char* tempPath);

// Fetches url over the network into fd. 0, or the error number of the failure, whose
// reason is then recorded (NetFail).
DWORD NetFetch(const NetSettings& settings, const char* agent, const char* url, int fd);
