// Helpers of the URL tests: documents read through the driver's entry table, the
// default I/O table, and (natively) the test servers on 127.0.0.1, started and
// stopped by the tests themselves.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "support/driver_host.h"

// The default I/O table, as a host reaches it from a new document.
IOFns DefaultIO();

// Reads the page of a document named name (with base, when given, as the BaseUrl
// tag: the text's address on the 32-bit build, the text itself elsewhere) to its end
// in requests of step bytes. The result is the document's
// error when the open fails.
struct DocumentRead {
  int32_t result = 0;
  std::vector<uint8_t> bytes;  // the page's data: the file after its 16-byte header
};
DocumentRead ReadDocument(const std::string& name, const std::string* base = nullptr,
                      uint32_t step = 8192);

// Bytes that differ from block to block, so a stream that stands off shows.
std::vector<uint8_t> UrlPattern(size_t count);

#if !defined(_WIN32)
// One server of url_server.py: http, https (certificate and key files) or ftp (an
// optional user and password), serving root. It listens on a port the system picks
// and logs every request; the object stops it when it goes.
class UrlServer {
 public:
  UrlServer() = default;
  ~UrlServer();
  UrlServer(const UrlServer&) = delete;
  UrlServer& operator=(const UrlServer&) = delete;
  // False (with the test failed) when the server does not come up.
  bool Start(const std::string& mode, const std::string& root, const std::string& log,
             const std::vector<std::string>& extra = {});
  void Stop();
  std::string Url(const std::string& path) const;  // scheme://127.0.0.1:port/path
  std::vector<std::string> Requests() const;       // the log, one request a line
  int port = 0;

 private:
  std::string scheme_;
  std::string log_;
  int pid_ = -1;
};

// A self-signed certificate and its key for the names in subjectAltName form
// ("IP:127.0.0.1", "DNS:localhost"); false when openssl fails.
bool MakeCertificate(const std::string& cert, const std::string& key, const std::string& names);
// Names of every file below a folder, and whether any file there holds text.
std::vector<std::string> FilesBelow(const std::string& folder);
bool AnyFileHolds(const std::string& folder, const std::string& text);
#endif
