// The reason of the last failure, kept per thread as the system's internet library
// keeps it, for a host to show after a failed open: a text a person can read ("HTTP
// 404 Not Found", "connection refused") and the error number that goes with it.
#include <string.h>

#include "net_internal.h"

struct NetReason {
  DWORD error;
  char text[NET_REASON_SIZE];
};

static thread_local NetReason LastReason;

void NetFail(DWORD error, DWORD reasonError, const char* text) {
  LastReason.error = reasonError;
  const size_t length = strnlen(text, sizeof LastReason.text - 1);
  memcpy(LastReason.text, text, length);
  LastReason.text[length] = '\0';
  SetLastError(error);
}

void NetClearReason() {
  LastReason.error = 0;
  LastReason.text[0] = '\0';
}

BOOL NetCopyText(const char* text, char* buffer, DWORD* length) {
  const size_t size = strlen(text);
  if (buffer == nullptr || size + 1 > *length) {
    *length = static_cast<DWORD>(size + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, text, size + 1);
  *length = static_cast<DWORD>(size);
  return TRUE;
}

VIV_EXTERN_C VIV_EXPORT BOOL WINAPI InternetGetLastResponseInfoA(DWORD* error, char* buffer,
                                                                 DWORD* length) {
  if (error == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *error = LastReason.error;
  return NetCopyText(LastReason.text, buffer, length);
}
