// URLs as the library fetches and keys them: characters that a URL may not hold are
// percent-encoded, as the combining call does, and libcurl's URL parser does the rest.
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "net_internal.h"

// Copies text with every byte that a URL may not hold as %XX. False when it does not fit.
static bool EncodeUnsafe(const char* text, char* out, size_t size) {
  static const char hex[] = "0123456789ABCDEF";
  size_t at = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    const bool unsafe = *p <= 0x20 || *p >= 0x7F || strchr("\"<>\\^`{|}", *p) != nullptr;
    if (at + (unsafe ? 3 : 1) >= size) return false;
    if (unsafe) {
      out[at++] = '%';
      out[at++] = hex[*p >> 4];
      out[at++] = hex[*p & 15];
    } else {
      out[at++] = static_cast<char>(*p);
    }
  }
  out[at] = '\0';
  return true;
}

static bool FetchedScheme(const char* scheme) {
  return strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0 || strcmp(scheme, "ftp") == 0;
}

// Parses url (relative to base when base is given) into parsed; the scheme's name to
// scheme. False when it does not parse or is of a scheme the library does not fetch.
static bool ParseFetched(CURLU* parsed, const char* base, const char* url, char* scheme,
                         size_t schemeSize) {
  char encoded[NET_URL_SIZE];
  char encodedBase[NET_URL_SIZE];
  if (!EncodeUnsafe(url, encoded, sizeof encoded)) return false;
  if (base != nullptr) {
    if (!EncodeUnsafe(base, encodedBase, sizeof encodedBase) ||
        curl_url_set(parsed, CURLUPART_URL, encodedBase, 0) != CURLUE_OK)
      return false;
  }
  // The URL API resolves a relative URL against the one it holds.
  char* part = nullptr;
  const unsigned int flags = base != nullptr ? 0 : CURLU_NON_SUPPORT_SCHEME;
  const bool done =
      curl_url_set(parsed, CURLUPART_URL, encoded, flags) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && FetchedScheme(part) &&
      strlen(part) < schemeSize;
  if (done) memcpy(scheme, part, strlen(part) + 1);
  curl_free(part);
  return done;
}

// True when the name begins with a scheme the library fetches (any case).
static bool HasFetchedScheme(const char* name) {
  return strncasecmp(name, "http:", 5) == 0 || strncasecmp(name, "https:", 6) == 0 ||
         strncasecmp(name, "ftp:", 4) == 0;
}

BOOL NetCombineUrl(const char* base, const char* relative, char* buffer, DWORD* length) {
  // Without a base, a URL only needs its unsafe characters encoded: the open parses it.
  char encoded[NET_URL_SIZE];
  if ((base == nullptr || base[0] == '\0') && HasFetchedScheme(relative) &&
      EncodeUnsafe(relative, encoded, sizeof encoded))
    return NetCopyText(encoded, buffer, length);
  CURLU* parsed = curl_url();
  if (parsed == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  char scheme[8];
  char* combined = nullptr;
  BOOL done;
  // An absolute URL stands on its own; a name that makes no fetched URL (a local path)
  // comes back as given.
  if (ParseFetched(parsed, nullptr, relative, scheme, sizeof scheme) ||
      (base != nullptr && base[0] != '\0' &&
       ParseFetched(parsed, base, relative, scheme, sizeof scheme))) {
    done = curl_url_get(parsed, CURLUPART_URL, &combined, 0) == CURLUE_OK
               ? NetCopyText(combined, buffer, length)
               : FALSE;
    if (combined == nullptr) SetLastError(NET_ERROR_INVALID_URL);
  } else if (base == nullptr || base[0] == '\0' || strstr(relative, "://") != nullptr) {
    done = NetCopyText(relative, buffer, length);
  } else {
    SetLastError(NET_ERROR_INVALID_URL);
    done = FALSE;
  }
  curl_free(combined);
  curl_url_cleanup(parsed);
  return done;
}

// The calling thread's last parse: a record asks for the same URL several times.
struct LastParse {
  char url[NET_URL_SIZE];
  char scheme[8];
  char lookup[NET_URL_SIZE];
};
static thread_local LastParse LastParsed;

bool NetParseUrl(const char* url, char* scheme, size_t schemeSize, char* lookup) {
  if (strcmp(url, LastParsed.url) == 0 && LastParsed.url[0] != '\0' &&
      strlen(LastParsed.scheme) < schemeSize) {
    memcpy(scheme, LastParsed.scheme, strlen(LastParsed.scheme) + 1);
    memcpy(lookup, LastParsed.lookup, strlen(LastParsed.lookup) + 1);
    return true;
  }
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  char* text = nullptr;
  const bool done = ParseFetched(parsed, nullptr, url, scheme, schemeSize) &&
                    curl_url_set(parsed, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK &&
                    curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK &&
                    strlen(text) < NET_URL_SIZE;
  if (done) memcpy(lookup, text, strlen(text) + 1);
  curl_free(text);
  curl_url_cleanup(parsed);
  if (done && strlen(url) < sizeof LastParsed.url && strlen(scheme) < sizeof LastParsed.scheme) {
    memcpy(LastParsed.url, url, strlen(url) + 1);
    memcpy(LastParsed.scheme, scheme, strlen(scheme) + 1);
    memcpy(LastParsed.lookup, lookup, strlen(lookup) + 1);
  }
  return done;
}
