// A scripted internet library for tests, loaded by the driver in place of the
// system's: it serves one document whose bytes the test hands in, answers the cache
// session with a miss until the document was fetched over the network, fails the
// calls a test asks it to fail, and writes every call into a log the test reads back.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "viv_api.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "viv_win.h"
#endif

namespace {

struct ScriptHandle {
  bool isSession;
  int number;          // S1, S2 ... for sessions, R1, R2 ... for streams
  bool cacheOnly;      // session
  bool network;        // stream: opened through a network session
  uint32_t position;   // stream
};

std::vector<uint8_t> Content;
std::string Log;
bool Cached;             // the document is in the "cache"
int Sessions, Streams;
int FailOpenUrlIn;       // the nth InternetOpenUrlA from now fails (0: none)
int FailReadIn;          // the nth InternetReadFile from now fails
bool FailCombine;        // the combining fails after scribbling into the buffer
bool StubSetPointer;     // positioning always fails with 12016, as a stub's does

void Note(const char* format, ...) {
  char line[1400];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Log += line;
  Log += '\n';
}

const char* Text(const char* text) { return text != nullptr ? text : "(null)"; }

std::string Name(const ScriptHandle* handle) {
  if (handle == nullptr) return "(null)";
  return (handle->isSession ? "S" : "R") + std::to_string(handle->number);
}

bool CountDown(int* counter) {
  if (*counter == 0) return false;
  return --*counter == 0;
}

}  // namespace

// Control of the script. The document's bytes and whether it starts in the cache.
VIV_EXTERN_C VIV_EXPORT void ScriptReset(const uint8_t* bytes, uint32_t size, int cached) {
  Content.assign(bytes, bytes + size);
  Log.clear();
  Cached = cached != 0;
  Sessions = Streams = 0;
  FailOpenUrlIn = FailReadIn = 0;
  FailCombine = false;
  StubSetPointer = false;
}
VIV_EXTERN_C VIV_EXPORT void ScriptFailOpenUrl(int nth) { FailOpenUrlIn = nth; }
VIV_EXTERN_C VIV_EXPORT void ScriptFailRead(int nth) { FailReadIn = nth; }
VIV_EXTERN_C VIV_EXPORT void ScriptFailCombine(int fail) { FailCombine = fail != 0; }
VIV_EXTERN_C VIV_EXPORT void ScriptStubSetPointer(int stub) { StubSetPointer = stub != 0; }
VIV_EXTERN_C VIV_EXPORT const char* ScriptLog(void) { return Log.c_str(); }

VIV_EXTERN_C VIV_EXPORT BOOL VIV_API InternetCombineUrlA(const char* base, const char* relative,
                                                         char* buffer, DWORD* length, DWORD flags) {
  Note("Combine base=%s name=%s length=%u flags=%u", Text(base), Text(relative),
       length != nullptr ? static_cast<unsigned>(*length) : 0u, static_cast<unsigned>(flags));
  if (FailCombine) {
    if (buffer != nullptr && length != nullptr && *length > 4) memcpy(buffer, "junk", 4);
    return FALSE;
  }
  std::string combined = relative;
  if (base != nullptr && base[0] != '\0' && strstr(relative, "://") == nullptr)
    combined = std::string(base) + relative;
  if (combined.size() + 1 > *length) return FALSE;
  memcpy(buffer, combined.c_str(), combined.size() + 1);
  *length = static_cast<DWORD>(combined.size());
  return TRUE;
}

VIV_EXTERN_C VIV_EXPORT void* VIV_API InternetOpenA(const char* agent, DWORD access,
                                                    const char* proxy, const char* bypass,
                                                    DWORD flags) {
  ScriptHandle* session = new ScriptHandle{true, ++Sessions, (flags & 0x01000000u) != 0, false, 0};
  Note("Open agent=%s access=%u proxy=%s bypass=%s flags=0x%08x -> %s", Text(agent),
       static_cast<unsigned>(access), Text(proxy), Text(bypass), static_cast<unsigned>(flags),
       Name(session).c_str());
  return session;
}

VIV_EXTERN_C VIV_EXPORT void* VIV_API InternetOpenUrlA(void* sessionHandle, const char* url,
                                                       const char* headers, DWORD headersLength,
                                                       DWORD flags, uintptr_t context) {
  ScriptHandle* session = static_cast<ScriptHandle*>(sessionHandle);
  ScriptHandle* stream = nullptr;
  if (!CountDown(&FailOpenUrlIn) && (!session->cacheOnly || Cached))
    stream = new ScriptHandle{false, ++Streams, false, !session->cacheOnly, 0};
  Note("OpenUrl %s url=%s headers=%s length=%u flags=%u context=%u -> %s", Name(session).c_str(),
       Text(url), Text(headers), static_cast<unsigned>(headersLength),
       static_cast<unsigned>(flags), static_cast<unsigned>(context), Name(stream).c_str());
  return stream;
}

VIV_EXTERN_C VIV_EXPORT BOOL VIV_API InternetReadFile(void* handle, void* buffer, DWORD count,
                                                      DWORD* read) {
  ScriptHandle* stream = static_cast<ScriptHandle*>(handle);
  if (CountDown(&FailReadIn)) {
    Note("Read %s ask=%u -> failed", Name(stream).c_str(), static_cast<unsigned>(count));
    return FALSE;
  }
  const uint32_t left = static_cast<uint32_t>(Content.size()) - stream->position;
  const uint32_t got = count < left ? count : left;
  memcpy(buffer, Content.data() + stream->position, got);
  stream->position += got;
  *read = got;
  // A network stream read to its end leaves the document in the cache.
  if (stream->network && got == 0) Cached = true;
  Note("Read %s ask=%u got=%u", Name(stream).c_str(), static_cast<unsigned>(count),
       static_cast<unsigned>(got));
  return TRUE;
}

VIV_EXTERN_C VIV_EXPORT DWORD VIV_API InternetSetFilePointer(void* handle, LONG distance, LONG* high,
                                                             DWORD method, uintptr_t context) {
  ScriptHandle* stream = static_cast<ScriptHandle*>(handle);
  int64_t from = method == 1 ? stream->position : method == 2 ? static_cast<int64_t>(Content.size()) : 0;
  int64_t target = from + distance;
  DWORD result = 0xFFFFFFFFu;
  if (StubSetPointer) {
    SetLastError(12016);  // ERROR_INTERNET_INVALID_OPERATION
  } else if (target >= 0 && target <= static_cast<int64_t>(Content.size())) {
    stream->position = static_cast<uint32_t>(target);
    result = stream->position;
  } else {
    SetLastError(ERROR_NEGATIVE_SEEK);
  }
  Note("SetPointer %s distance=%d high=%s method=%u context=%u -> %d", Name(stream).c_str(),
       static_cast<int>(distance), high == nullptr ? "(null)" : "set", static_cast<unsigned>(method),
       static_cast<unsigned>(context), static_cast<int>(result));
  return result;
}

VIV_EXTERN_C VIV_EXPORT BOOL VIV_API InternetCloseHandle(void* handle) {
  ScriptHandle* net = static_cast<ScriptHandle*>(handle);
  Note("Close %s", Name(net).c_str());
  delete net;
  return TRUE;
}
