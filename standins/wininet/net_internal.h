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
  long transferTimeout;       // VIVERE_NET_TRANSFER_TIMEOUT: seconds a whole fetch may take
  long maxRedirects;          // VIVERE_NET_MAX_REDIRECTS
  int64_t heuristicAge;       // VIVERE_NET_HEURISTIC_AGE: seconds an entry without an
                              // expiry of its own (every ftp entry) stays fresh
  int64_t maxDocument;        // VIVERE_NET_MAX_DOCUMENT: bytes a document may have
  char caFile[1024];          // VIVERE_NET_CA_FILE: a CA file trusted instead of the system's
  uid_t user;                 // the effective user: the cache must be this user's own
};

// False when a setting is malformed or the cache folder cannot be named.
bool NetReadSettings(NetSettings* settings);

// URLs in the form the library fetches and keys: characters a URL may not hold
// (controls, space, non-ASCII bytes, "<>\\^`{|}) percent-encoded, as the combining
// call does, then parsed. NetCombineUrl resolves relative against base (a name that
// makes no http, https or ftp URL comes back as given) with NetCopyText's rules.
BOOL NetCombineUrl(const char* base, const char* relative, char* buffer, DWORD* length);
// For a URL of a scheme the library fetches (http, https, ftp): its scheme, lower case,
// and its lookup text (the encoded URL without its fragment; user name and password
// kept, so that an entry is found only with the credentials that fetched it). False
// for any other URL.
enum : size_t { NET_URL_SIZE = 2048 };
bool NetParseUrl(const char* url, char* scheme, size_t schemeSize, char* lookup);

// A cache entry: the body, then a trailer of NET_ENTRY_TRAILER bytes (the entry's tag,
// freshness and validators). The body starts the file, as a document's own file
// would: its pages lie in the page cache as a file's do, and reads cost what they cost
// there.
enum : size_t { NET_KEY_SIZE = 65, NET_ETAG_SIZE = 192, NET_DATE_SIZE = 64, NET_TAG_SIZE = 32 };
enum : int64_t { NET_ENTRY_TRAILER = 512, NET_HEURISTIC = -1 };
enum : uint32_t {
  NET_ENTRY_NO_STALE = 1,  // must-revalidate, no-cache: never served without the server
  NET_ENTRY_NO_STORE = 2,  // no-store: served to the one open that fetched it, never kept
};
struct NetEntryInfo;
// True while an entry may be served without asking the server.
bool NetEntryFresh(const NetSettings& settings, const NetEntryInfo& info);
struct NetEntryInfo {
  int64_t storedAt;    // seconds since 1970: when the response came
  int64_t lifetime;    // seconds it stays fresh from then; NET_HEURISTIC: the setting's

  int64_t bodySize;
  uint32_t flags;
  char etag[NET_ETAG_SIZE];
  char lastModified[NET_DATE_SIZE];
};
// The trailer as it lies at the end of an entry. The tag ties the entry to its name:
// an HMAC of the name under the cache's secret, so that an entry moved to another
// entry's name is refused, and no one without the secret can make one that is not.
struct NetEntryTrailer {
  char magic[8];  // the entry format and its version
  unsigned char tag[NET_TAG_SIZE];
  NetEntryInfo info;
};

// The entry name of a lookup text: HMAC-SHA-256 under the cache's own secret (made, 32
// random bytes kept 0600 in the cache folder, when create is true), in 64 hexadecimal
// digits. Without the secret, no name can be made from a URL. False when there is no
// usable secret.
bool NetCacheKey(const NetSettings& settings, const char* lookup, bool create, char* key);
// Makes the cache folder (owner-only) or checks the one there before an entry is
// written; false when it is not the user's own folder, or when others may write it (a
// folder that was open to others is never made owner-only again and trusted: what
// others may have put there stays untrusted).
bool NetCacheReady(const NetSettings& settings);
// Opens an entry for reading, without blocking and only when the folder and the entry
// are the user's own (not links, no one else may write them), the entry is a whole
// regular file of the current format and its trailer carries the tag of key; marks it
// used now. -1 when there is none.
int NetCacheOpen(const NetSettings& settings, const char* key, NetEntryInfo* info);
// A new entry, nameless until NetCacheCommit (or, where the file system cannot make
// nameless files, under a temporary name, which tempPath (1200 bytes) then holds; else
// it is empty), opened for reading and writing. -1 on failure.
int NetCacheBegin(const NetSettings& settings, char* tempPath);
// Writes the trailer of the entry open as fd (after its body of info.bodySize bytes), marks it used now, gives it the name of
// key (replacing what was there), then evicts the least recently used entries that no
// one holds (NetCacheHold) until the cache fits its limit, and sweeps temporaries of
// fetches that died.
bool NetCacheCommit(const NetSettings& settings, int fd, const char* tempPath, const char* key,
                    const NetEntryInfo& info);
// Drops an entry that will not be committed.
void NetCacheDiscard(int fd, const char* tempPath);
// Keeps every entry open as fd (or a copy of it) from eviction until the last copy closes.
void NetCacheHold(int fd);
// Drops the entry of key when it is the one open as fd (the server says it is gone).
void NetCacheRemove(const NetSettings& settings, const char* key);

// The response of a fetch: its status, and what the cache keeps of it.
struct NetResponse {
  long status;        // 200 for a body (every ftp transfer), 304 not modified
  bool cacheControl;  // the response carried Cache-Control
  NetEntryInfo info;  // freshness and validators, the body's size
};
// Fetches url over the network into fd, conditionally when validators (an entry's ETag
// and Last-Modified) are given. 0, or the error number of the failure, whose reason is
// then recorded (NetFail).
DWORD NetFetch(const NetSettings& settings, const char* agent, const char* url, int fd,
               const NetEntryInfo* validators, NetResponse* response);
// True when the error says the server could not be reached at all (a stale entry may
// then still be served).
bool NetUnreachable(DWORD error);
