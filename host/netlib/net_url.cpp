// URLs as the library fetches and keys them: characters that a URL may not hold are
// percent-encoded, as the combining call does, and libcurl's URL parser does the rest.
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>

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
  const bool done =
      curl_url_set(parsed, CURLUPART_URL, encoded, base != nullptr ? 0 : CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && FetchedScheme(part) &&
      strlen(part) < schemeSize;
  if (done) memcpy(scheme, part, strlen(part) + 1);
  curl_free(part);
  return done;
}

BOOL NetCombineUrl(const char* base, const char* relative, char* buffer, DWORD* length) {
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

bool NetParseUrl(const char* url, char* scheme, size_t schemeSize, char* lookup) {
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
  return done;
}
