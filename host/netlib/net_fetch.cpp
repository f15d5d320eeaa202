// One network fetch with libcurl into a file: only http, https and ftp, redirects to
// a limit, connect and stall timeouts, verified https, error statuses as failures,
// and nothing beyond the 2^31 - 1 bytes a document can have.
#include <curl/curl.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "net_internal.h"

enum : int64_t { NET_DOCUMENT_LIMIT = 0x7FFFFFFF };

static pthread_once_t CurlStarted = PTHREAD_ONCE_INIT;
static void StartCurl(void) { curl_global_init(CURL_GLOBAL_DEFAULT); }

struct FetchSink {
  int fd;
  int64_t total;
  bool tooLarge;
  bool writeFailed;
  long stallTimeout;         // seconds
  curl_off_t lastReceived;   // bytes received when the last progress came
  struct timespec lastMoved; // when bytes last arrived (or the transfer began)
  bool stalled;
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
  if (sink->total + static_cast<int64_t>(bytes) > NET_DOCUMENT_LIMIT) {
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

static DWORD FetchError(CURLcode code, const FetchSink& sink) {
  if (sink.tooLarge) return ERROR_NOT_ENOUGH_MEMORY;
  if (sink.stalled) return NET_ERROR_TIMEOUT;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return NET_ERROR_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return NET_ERROR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return NET_ERROR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return NET_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return NET_ERROR_TIMEOUT;
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND: return NET_ERROR_HTTP_STATUS;
    case CURLE_PEER_FAILED_VERIFICATION: return NET_ERROR_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE: return NET_ERROR_SECURE_FAILURE;
    case CURLE_FILESIZE_EXCEEDED: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return NET_ERROR_CONNECTION_RESET;
    default: return NET_ERROR_INTERNAL;
  }
}

DWORD NetFetch(const NetSettings& settings, const char* agent, const char* url, int fd) {
  pthread_once(&CurlStarted, StartCurl);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return NET_ERROR_INTERNAL;
  FetchSink sink = {};
  sink.fd = fd;
  sink.stallTimeout = settings.stallTimeout;
  clock_gettime(CLOCK_MONOTONIC, &sink.lastMoved);
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.maxRedirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectTimeout);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchStall);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(NET_DOCUMENT_LIMIT));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.caFile[0] != '\0') curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code == CURLE_OK && !sink.writeFailed && !sink.tooLarge) return 0;
  return FetchError(code, sink);
}
