// One network fetch with libcurl into a file: only http, https and ftp, redirects to
// a limit (never from https to a plain scheme), connect, stall and whole-transfer
// timeouts, verified https, error statuses as failures, conditional requests, the
// response's freshness, and nothing beyond the largest document accepted.
#include <curl/curl.h>
#include <errno.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "net_internal.h"

static pthread_once_t CurlStarted = PTHREAD_ONCE_INIT;
static void StartCurl(void) { curl_global_init(CURL_GLOBAL_DEFAULT); }

struct FetchSink {
  int fd;
  int64_t total;
  int64_t limit;             // the largest document accepted
  bool tooLarge;
  bool writeFailed;
  long stallTimeout;         // seconds
  curl_off_t lastReceived;   // bytes received when the last progress came
  struct timespec lastMoved; // when bytes last arrived (or the transfer began)
  bool stalled;
  bool secure;               // an https fetch: redirects stay on https
  char response[256];        // the last status line or server reply
  char message[CURL_ERROR_SIZE];  // libcurl's own account of a failure
  // Header fields of the last response that the cache keeps or reads freshness from.
  char cacheControl[512];
  char expires[NET_DATE_SIZE];
  char date[NET_DATE_SIZE];
  char age[32];
  char etag[NET_ETAG_SIZE];
  char lastModified[NET_DATE_SIZE];
};

static double SecondsSince(const struct timespec& then) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - then.tv_sec) +
         static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
}

// Ends a transfer over which no byte has come for the stall time, whether it waits
// for an answer or in the middle of the body; curl calls it at least once a second.
static int WatchStall(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  FetchSink* sink = static_cast<FetchSink*>(user);
  if (received != sink->lastReceived) {
    sink->lastReceived = received;
    clock_gettime(CLOCK_MONOTONIC, &sink->lastMoved);
    return 0;
  }
  if (SecondsSince(sink->lastMoved) < static_cast<double>(sink->stallTimeout)) return 0;
  sink->stalled = true;
  return 1;
}

static size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  FetchSink* sink = static_cast<FetchSink*>(user);
  const size_t bytes = size * count;
  if (sink->total + static_cast<int64_t>(bytes) > sink->limit) {
    sink->tooLarge = true;
    return 0;  // a size curl does not know in advance is stopped here
  }
  for (size_t done = 0; done < bytes;) {
    const ssize_t wrote = write(sink->fd, data + done, bytes - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      sink->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(wrote);
  }
  sink->total += static_cast<int64_t>(bytes);
  return bytes;
}

// The last status line of an HTTP response, or the last reply of an FTP server,
// as the header callback sees them go by.
static size_t WatchHeader(char* data, size_t size, size_t count, void* user) {
  FetchSink* sink = static_cast<FetchSink*>(user);
  const size_t bytes = size * count;
  size_t length = bytes;
  while (length > 0 && (data[length - 1] == '\r' || data[length - 1] == '\n')) --length;
  const bool http = length > 5 && memcmp(data, "HTTP/", 5) == 0;
  const bool ftpReply = length >= 3 && data[0] >= '1' && data[0] <= '5' && data[1] >= '0' &&
                        data[1] <= '9' && data[2] >= '0' && data[2] <= '9';
  if (http || ftpReply) {
    length = length < sizeof sink->response - 1 ? length : sizeof sink->response - 1;
    memcpy(sink->response, data, length);
    sink->response[length] = '\0';
    // A new response begins (after a redirect or an interim one): its own fields only.
    if (http) {
      sink->cacheControl[0] = sink->expires[0] = sink->date[0] = sink->age[0] = '\0';
      sink->etag[0] = sink->lastModified[0] = '\0';
    }
    return bytes;
  }
  const struct {
    const char* name;
    char* value;
    size_t size;
    bool list;  // repeated fields join with commas
  } fields[] = {
      {"cache-control:", sink->cacheControl, sizeof sink->cacheControl, true},
      {"expires:", sink->expires, sizeof sink->expires, false},
      {"date:", sink->date, sizeof sink->date, false},
      {"age:", sink->age, sizeof sink->age, false},
      {"etag:", sink->etag, sizeof sink->etag, false},
      {"last-modified:", sink->lastModified, sizeof sink->lastModified, false},
  };
  for (const auto& field : fields) {
    const size_t nameLength = strlen(field.name);
    if (length < nameLength || strncasecmp(data, field.name, nameLength) != 0) continue;
    size_t from = nameLength;
    while (from < length && (data[from] == ' ' || data[from] == '\t')) ++from;
    size_t at = field.list && field.value[0] != '\0' ? strlen(field.value) : 0;
    if (at > 0 && at + 1 < field.size) field.value[at++] = ',';
    const size_t room = field.size - 1 - at;
    const size_t take = length - from < room ? length - from : room;
    // A value cut short would be another value: a field too long is dropped.
    if (take < length - from) {
      field.value[0] = '\0';
      break;
    }
    memcpy(field.value + at, data + from, take);
    field.value[at + take] = '\0';
    break;
  }
  return bytes;
}

// The number after "name=" in a Cache-Control list, or -1.
static int64_t DirectiveNumber(const char* list, const char* name) {
  const size_t length = strlen(name);
  for (const char* at = list; (at = strcasestr(at, name)) != nullptr; at += length) {
    const bool starts = at == list || at[-1] == ',' || at[-1] == ' ';
    if (!starts || at[length] != '=') continue;
    const char* digits = at + length + 1;
    if (*digits == '"') ++digits;
    char* end = nullptr;
    const long long value = strtoll(digits, &end, 10);
    if (end != digits && value >= 0) return value;
  }
  return -1;
}

static bool HasDirective(const char* list, const char* name) {
  const size_t length = strlen(name);
  for (const char* at = list; (at = strcasestr(at, name)) != nullptr; at += length) {
    const bool starts = at == list || at[-1] == ',' || at[-1] == ' ';
    const char after = at[length];
    if (starts && (after == '\0' || after == ',' || after == ' ' || after == '=')) return true;
  }
  return false;
}

// What the cache keeps of a response: freshness from Cache-Control max-age, else from
// Expires against Date, less the Age the response already had; else the heuristic age
// (every ftp response), which the setting of the moment gives.
static void Freshness(const NetSettings& settings, const FetchSink& sink, bool http,
                      NetEntryInfo* info) {
  int64_t lifetime = NET_HEURISTIC;
  uint32_t flags = 0;
  if (http) {
    const int64_t maxAge = DirectiveNumber(sink.cacheControl, "max-age");
    if (HasDirective(sink.cacheControl, "no-store")) flags |= NET_ENTRY_NO_STORE;
    if (HasDirective(sink.cacheControl, "no-cache") ||
        HasDirective(sink.cacheControl, "must-revalidate") ||
        HasDirective(sink.cacheControl, "proxy-revalidate"))
      flags |= NET_ENTRY_NO_STALE;
    if (HasDirective(sink.cacheControl, "no-cache")) {
      lifetime = 0;
    } else if (maxAge >= 0) {
      lifetime = maxAge;
    } else if (sink.expires[0] != '\0') {
      // An Expires that is no date (such as "0") means already expired.
      const time_t expires = curl_getdate(sink.expires, nullptr);
      const time_t date = sink.date[0] != '\0' ? curl_getdate(sink.date, nullptr) : -1;
      lifetime = expires < 0 ? 0
                             : static_cast<int64_t>(expires) - (date < 0 ? time(nullptr) : date);
    }
    const long long age = sink.age[0] != '\0' ? strtoll(sink.age, nullptr, 10) : 0;
    if (age > 0 && lifetime != NET_HEURISTIC) lifetime = lifetime > age ? lifetime - age : 0;
    memcpy(info->etag, sink.etag, sizeof info->etag);
    memcpy(info->lastModified, sink.lastModified, sizeof info->lastModified);
  }
  info->storedAt = time(nullptr);
  info->lifetime = lifetime == NET_HEURISTIC || lifetime > 0 ? lifetime : 0;
  info->flags = flags;
  info->bodySize = sink.total;
}

// "HTTP 404 Not Found" from the status line (HTTP/2 has no reason phrase: the status
// alone then), "FTP 550 ..." from a server's reply.
static void StatusReason(const FetchSink& sink, long status, char* text, size_t size) {
  const char* line = sink.response;
  if (memcmp(line, "HTTP/", 5) == 0) {
    const char* phrase = strchr(line, ' ');
    if (phrase != nullptr) phrase = strchr(phrase + 1, ' ');
    if (phrase != nullptr && phrase[1] != '\0') {
      snprintf(text, size, "HTTP %ld %s", status, phrase + 1);
      return;
    }
  } else if (line[0] != '\0') {
    snprintf(text, size, "FTP %s", line);
    return;
  }
  snprintf(text, size, "HTTP %ld", status);
}

// Records why the transfer failed; the error number for the last error.
static DWORD FetchFailed(CURL* curl, CURLcode code, const FetchSink& sink) {
  char text[NET_REASON_SIZE];
  long status = 0;
  long number = 0;
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    snprintf(text, sizeof text, "document larger than %lld bytes",
             static_cast<long long>(sink.limit));
    NetFail(ERROR_NOT_ENOUGH_MEMORY, 0, text);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (sink.writeFailed) {
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "cannot write to the cache folder");
    return NET_ERROR_INTERNAL;
  }
  if (sink.stalled) {
    NetFail(NET_ERROR_TIMEOUT, NET_ERROR_TIMEOUT, "timed out");
    return NET_ERROR_TIMEOUT;
  }
  DWORD error = NET_ERROR_INTERNAL;
  const char* reason = nullptr;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first URL's scheme is checked before any fetch: this is a redirect's.
      error = NET_ERROR_REDIRECT_FAILED;
      reason = sink.secure ? "redirect from https to another scheme refused"
                           : "redirect to a scheme other than http, https or ftp";
      break;
    case CURLE_URL_MALFORMAT: error = NET_ERROR_INVALID_URL; reason = "malformed URL"; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      error = NET_ERROR_NAME_NOT_RESOLVED;
      reason = "host name not found";
      break;
    case CURLE_COULDNT_CONNECT:
      error = NET_ERROR_CANNOT_CONNECT;
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &number);
      reason = number == ECONNREFUSED ? "connection refused" : "cannot connect";
      break;
    case CURLE_OPERATION_TIMEDOUT: error = NET_ERROR_TIMEOUT; reason = "timed out"; break;
    case CURLE_TOO_MANY_REDIRECTS:
      error = NET_ERROR_REDIRECT_FAILED;
      reason = "too many redirects";
      break;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      StatusReason(sink, status, text, sizeof text);
      NetFail(NET_ERROR_HTTP_STATUS, 0, text);
      return NET_ERROR_HTTP_STATUS;
    case CURLE_PEER_FAILED_VERIFICATION:
    {
      // A trusted chain for another name: the TLS library's name check, or libcurl's
      // own, which runs after the chain verified and says so in its message.
      curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &number);
      const bool name = number == X509_V_ERR_HOSTNAME_MISMATCH ||
                        number == X509_V_ERR_IP_ADDRESS_MISMATCH ||
                        strstr(sink.message, "target host name") != nullptr;
      error = name ? NET_ERROR_CERT_NAME_INVALID : NET_ERROR_INVALID_CA;
      reason = name ? "certificate does not match the host name" : "certificate not trusted";
      break;
    }
    case CURLE_SSL_CONNECT_ERROR:
      error = NET_ERROR_SECURE_FAILURE;
      reason = "secure connection failed";
      break;
    case CURLE_SSL_CACERT_BADFILE:
      error = NET_ERROR_SECURE_FAILURE;
      reason = "the CA file cannot be read";
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      error = NET_ERROR_CONNECTION_RESET;
      reason = "connection closed before the whole document came";
      break;
    default: reason = curl_easy_strerror(code); break;
  }
  NetFail(error, error, reason);
  return error;
}

bool NetEntryFresh(const NetSettings& settings, const NetEntryInfo& info) {
  const int64_t lifetime = info.lifetime == NET_HEURISTIC ? settings.heuristicAge : info.lifetime;
  return time(nullptr) - info.storedAt < lifetime;
}

bool NetUnreachable(DWORD error) {
  return error == NET_ERROR_CANNOT_CONNECT || error == NET_ERROR_NAME_NOT_RESOLVED ||
         error == NET_ERROR_TIMEOUT;
}

DWORD NetFetch(const NetSettings& settings, const char* agent, const char* url, int fd,
               const NetEntryInfo* validators, NetResponse* response) {
  pthread_once(&CurlStarted, StartCurl);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    NetFail(NET_ERROR_INTERNAL, NET_ERROR_INTERNAL, "out of memory");
    return NET_ERROR_INTERNAL;
  }
  FetchSink sink = {};
  sink.fd = fd;
  sink.limit = settings.maxDocument;
  sink.stallTimeout = settings.stallTimeout;
  sink.secure = strncasecmp(url, "https:", 6) == 0;
  const bool http = sink.secure || strncasecmp(url, "http:", 5) == 0;
  clock_gettime(CLOCK_MONOTONIC, &sink.lastMoved);
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  // What came over https never continues in the clear.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, sink.secure ? "https" : "http,https,ftp");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectTimeout);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.transferTimeout);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchStall);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.caFile[0] != '\0') curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, WatchHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, sink.message);
  // A stale entry is asked for again only if it changed.
  struct curl_slist* conditions = nullptr;
  char line[NET_ETAG_SIZE + 32];
  if (http && validators != nullptr && validators->etag[0] != '\0') {
    snprintf(line, sizeof line, "If-None-Match: %s", validators->etag);
    conditions = curl_slist_append(conditions, line);
  }
  if (http && validators != nullptr && validators->lastModified[0] != '\0') {
    snprintf(line, sizeof line, "If-Modified-Since: %s", validators->lastModified);
    conditions = curl_slist_append(conditions, line);
  }
  if (conditions != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, conditions);
  const CURLcode code = curl_easy_perform(curl);
  DWORD error =
      code == CURLE_OK && !sink.writeFailed && !sink.tooLarge ? 0 : FetchFailed(curl, code, sink);
  long status = 200;
  if (error == 0 && http) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (error == 0 && (status < 200 || status > 299) && !(status == 304 && conditions != nullptr)) {
    // Only a document is a document: a redirect not followed, or a 304 not asked for.
    char text[NET_REASON_SIZE];
    StatusReason(sink, status, text, sizeof text);
    NetFail(NET_ERROR_HTTP_STATUS, 0, text);
    error = NET_ERROR_HTTP_STATUS;
  }
  if (error == 0) {
    response->status = status == 304 ? 304 : 200;
    response->cacheControl = http && sink.cacheControl[0] != '\0';
    Freshness(settings, sink, http, &response->info);
  }
  curl_slist_free_all(conditions);
  curl_easy_cleanup(curl);
  return error;
}
