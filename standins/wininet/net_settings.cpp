// Settings of the internet library, from VIVERE_NET_ environment variables (they
// stand for the system's own configuration of its internet library).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "net_internal.h"

static bool CopySetting(char* out, size_t size, const char* text) {
  const size_t length = strlen(text);
  if (length >= size) return false;
  memcpy(out, text, length + 1);
  return true;
}

// A whole non-negative number, or fallback when the variable is unset or empty.
static bool NumberSetting(const char* variable, int64_t fallback, int64_t* value) {
  const char* text = getenv(variable);
  if (text == nullptr || text[0] == '\0') {
    *value = fallback;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long long number = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || number < 0) return false;
  *value = number;
  return true;
}

bool NetReadSettings(NetSettings* settings) {
  *settings = NetSettings{};
  settings->user = geteuid();
  const char* dir = getenv("VIVERE_NET_CACHE_DIR");
  if (dir != nullptr && dir[0] != '\0') {
    if (!CopySetting(settings->cacheDir, sizeof settings->cacheDir, dir)) return false;
  } else {
    const char* xdg = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    int written;
    if (xdg != nullptr && xdg[0] == '/') {
      written = snprintf(settings->cacheDir, sizeof settings->cacheDir, "%s/vivere-netlib", xdg);
    } else if (home != nullptr && home[0] == '/') {
      written = snprintf(settings->cacheDir, sizeof settings->cacheDir, "%s/.cache/vivere-netlib",
                         home);
    } else {
      return false;
    }
    if (written <= 0 || static_cast<size_t>(written) >= sizeof settings->cacheDir) return false;
  }
  int64_t connect, stall, transfer, redirects, maxDocument;
  if (!NumberSetting("VIVERE_NET_CACHE_LIMIT", int64_t{512} << 20, &settings->cacheLimit) ||
      !NumberSetting("VIVERE_NET_CONNECT_TIMEOUT", 30, &connect) ||
      !NumberSetting("VIVERE_NET_STALL_TIMEOUT", 60, &stall) ||
      !NumberSetting("VIVERE_NET_TRANSFER_TIMEOUT", 600, &transfer) ||
      !NumberSetting("VIVERE_NET_MAX_REDIRECTS", 10, &redirects) ||
      !NumberSetting("VIVERE_NET_HEURISTIC_AGE", 3600, &settings->heuristicAge) ||
      !NumberSetting("VIVERE_NET_MAX_DOCUMENT", settings->cacheLimit, &maxDocument))
    return false;
  // A timeout of 0 would mean none at all: a dead or dripping server must never hang
  // the host.
  settings->connectTimeout = connect < 1 ? 1 : connect > 3600 ? 3600 : static_cast<long>(connect);
  settings->stallTimeout = stall < 1 ? 1 : stall > 3600 ? 3600 : static_cast<long>(stall);
  settings->transferTimeout =
      transfer < 1 ? 1 : transfer > 86400 ? 86400 : static_cast<long>(transfer);
  settings->maxRedirects = redirects > 100 ? 100 : static_cast<long>(redirects);
  // A document is at most 2^31 - 1 bytes, whatever the setting says.
  settings->maxDocument = maxDocument > INT32_MAX ? INT32_MAX : maxDocument;
  const char* ca = getenv("VIVERE_NET_CA_FILE");
  if (ca != nullptr && ca[0] != '\0' && !CopySetting(settings->caFile, sizeof settings->caFile, ca))
    return false;
  return true;
}
