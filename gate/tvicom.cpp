// Unit tvicom, the version gate: finds the loaded tag library's file version once,
// compares it with what a caller requires, and composes and shows the localized
// warning when it fails.
#include "gate/tvicom.h"

#include <string.h>

#include "viv_atomic.h"
#include "gate/text_format.h"
#include "loclib.h"
#include "runtime/tevmem.h"
#include "viv_errors.h"
#include "viv_win.h"

int32_t TagLibMajor = -1;
int32_t TagLibMinor = -1;

// Where the pair stands: no query begun, one running, the pair holds the result. The
// pair is written once, before the state says so, and read only after it does.
enum : uint32_t { PAIR_UNKNOWN = 0, PAIR_QUERYING = 1, PAIR_KNOWN = 2 };
static uint32_t TagLibPairState = PAIR_UNKNOWN;

static const char TAG_LIBRARY_MODULE[] = "VADEVUZA.DLL";

// Built-in English texts; each is also its own key in the localization library.
static const char TEXT_NO_VERSION[] = "has no version information";
static const char TEXT_IS_VERSION[] = "is version %d.%d";
static const char TEXT_CANNOT_LOAD[] = "Couldn't load file driver for %s files.";
static const char TEXT_REQUIRES[] = "It requires a RERUZUR library of version %d.%d or newer.";
static const char TEXT_LOADED[] = "The loaded version of RERUZUR %s.";
static const char TEXT_OTHERS[] = "You may receive this warning for other file drivers also.";
static const char TEXT_CAPTION[] = "Can't load file driver";

// ---- Reading the version ------------------------------------------------------------

static int32_t LeadingNumber(const char* text, uint32_t end, uint32_t* at) {
  int32_t value = 0;
  while (*at < end && text[*at] >= '0' && text[*at] <= '9') {
    const int32_t digit = text[*at] - '0';
    value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
    ++*at;
  }
  return value;
}

void ParseFileVersion(const char* text, uint32_t length, int32_t* major, int32_t* minor) {
  uint32_t end = 0;
  while (end < length && text[end] != 0) ++end;
  uint32_t at = 0;
  *major = LeadingNumber(text, end, &at);
  while (at < end && text[at] != '.') ++at;
  *minor = 0;
  if (at < end) {
    ++at;
    *minor = LeadingNumber(text, end, &at);
  }
}

// Bytes of a value that VerQueryValueA found: its reported length, cut at the end of
// the block when the value lies inside it.
static uint32_t ValueBytes(const void* block, uint32_t size, const void* value, uint32_t length) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t at = reinterpret_cast<uintptr_t>(value);
  if (at >= start && at - start < size) {
    const uint32_t left = static_cast<uint32_t>(size - (at - start));
    if (length > left) return left;
  }
  return length;
}

// Reads the pair from the FileVersion string of the block's first translation. The
// pair is (0, 0) on entry and stays so when the block has no usable version; a block
// without a translation table or without that string makes it (0, -1).
static void ReadFileVersion(const void* block, uint32_t size, char* path, int32_t* major,
                            int32_t* minor) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &length)) {
    *minor = -1;
    return;
  }
  // An entry shorter than its four bytes is no entry.
  if (value == nullptr || ValueBytes(block, size, value, length) < 4) return;
  uint32_t translation = 0;
  memcpy(&translation, value, sizeof translation);

  TextBuffer out;
  TextStart(&out, path, GATE_PATH_SIZE);
  TextAppend(&out, "\\StringFileInfo\\");
  TextAppendHex4(&out, static_cast<uint16_t>(translation & 0xFFFF));  // language
  TextAppendHex4(&out, static_cast<uint16_t>(translation >> 16));     // code page
  TextAppend(&out, "\\FileVersion");

  value = nullptr;
  length = 0;
  if (!VerQueryValueA(block, path, &value, &length)) {
    *minor = -1;
    return;
  }
  if (value == nullptr || length == 0) return;
  ParseFileVersion(static_cast<const char*>(value), ValueBytes(block, size, value, length),
                   major, minor);
}

// The version of the loaded "VADEVUZA.DLL" as the pair states it, read into the
// caller's two values: nothing shared is touched while the query runs.
static void ReadTagLibVersion(int32_t* major, int32_t* minor) {
  *major = 0;
  *minor = 0;
  HMODULE module = GetModuleHandleA(TAG_LIBRARY_MODULE);
  if (module == nullptr) {
    *minor = -1;
    return;
  }
  char path[GATE_PATH_SIZE];
  const DWORD pathLength = GetModuleFileNameA(module, path, sizeof path);
  // A path that fills the whole buffer was cut and would name another file.
  if (pathLength == 0 || pathLength >= sizeof path) {
    *minor = -1;
    return;
  }
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &unused);
  if (size == 0) {
    *minor = -1;
    return;
  }
  void* block = MemAlloc(size, MEM_ZERO_FILL);
  if (block == nullptr) {
    *minor = -1;
    return;
  }
  if (GetFileVersionInfoA(path, 0, size, block)) ReadFileVersion(block, size, path, major, minor);
  MemFree(block);
}

// Reads the version of the loaded "VADEVUZA.DLL" into the pair and marks it known.
static void QueryTagLibVersion(void) {
  int32_t major;
  int32_t minor;
  ReadTagLibVersion(&major, &minor);
  AtomicStore(&TagLibMajor, major);
  AtomicStore(&TagLibMinor, minor);
  AtomicStore(&TagLibPairState, static_cast<uint32_t>(PAIR_KNOWN));
}

// A call on another thread while the first query runs reads the version for itself
// rather than wait, and uses what it read for that call only: the pair is written
// once and never seen half-made.
void TagLibVersion(int32_t* major, int32_t* minor) {
  if (AtomicLoad(&TagLibPairState) != PAIR_KNOWN) {
    if (!AtomicClaim(&TagLibPairState, static_cast<uint32_t>(PAIR_UNKNOWN),
                     static_cast<uint32_t>(PAIR_QUERYING))) {
      if (AtomicLoad(&TagLibPairState) != PAIR_KNOWN) {
        ReadTagLibVersion(major, minor);
        return;
      }
    } else {
      QueryTagLibVersion();
    }
  }
  *major = AtomicLoad(&TagLibMajor);
  *minor = AtomicLoad(&TagLibMinor);
}

// ---- The warning --------------------------------------------------------------------

// Scratch storage of one localized text: translations that fit use the local bytes,
// longer ones a memory block.
struct GateText {
  char local[GATE_MESSAGE_SIZE];
  void* block;
};

// The text to show for english: its translation copied into scratch, or english
// itself when there is none or no room for it can be had.
static const char* Localize(GateText* scratch, const char* english) {
  scratch->block = nullptr;
  uint32_t size = 0;
  const void* reference = LocMessageFind(english, &size);
  if (reference == nullptr || size == 0) return english;
  char* buffer = scratch->local;
  if (size > sizeof scratch->local) {
    buffer = static_cast<char*>(MemAlloc(size, MEM_ZERO_FILL));
    if (buffer == nullptr) return english;
    scratch->block = buffer;
  } else {
    memset(buffer, 0, size);
  }
  LocMessageCopy(buffer, reference, size);
  buffer[size - 1] = 0;
  return buffer;
}

static void Release(GateText* scratch) {
  if (scratch->block != nullptr) MemFree(scratch->block);
  scratch->block = nullptr;
}

// Appends the localized english to out; only a text that takes arguments is read as
// a format, so a '%' in any other translation is shown as it stands.
static void AppendLocalized(TextBuffer* out, const char* english, const TextArg* args, uint32_t count) {
  GateText scratch;
  const char* text = Localize(&scratch, english);
  if (count == 0) TextAppend(out, text);
  else TextAppendFormat(out, text, args, count);
  Release(&scratch);
}

static void ShowWarning(const char* phrase, int32_t requiredMajor, int32_t requiredMinor,
                        const char* formatName) {
  char message[GATE_MESSAGE_SIZE];
  TextBuffer out;
  TextStart(&out, message, sizeof message);
  const TextArg name[] = {TextString(formatName)};
  AppendLocalized(&out, TEXT_CANNOT_LOAD, name, 1);
  TextAppend(&out, "\n");
  const TextArg required[] = {TextNumber(requiredMajor), TextNumber(requiredMinor)};
  AppendLocalized(&out, TEXT_REQUIRES, required, 2);
  TextAppend(&out, "\n");
  const TextArg loaded[] = {TextString(phrase)};
  AppendLocalized(&out, TEXT_LOADED, loaded, 1);
  TextAppend(&out, "\n");
  AppendLocalized(&out, TEXT_OTHERS, nullptr, 0);

  GateText scratch;
  const char* caption = Localize(&scratch, TEXT_CAPTION);
  MessageBoxA(nullptr, message, caption, MB_OK | MB_ICONEXCLAMATION);
  Release(&scratch);
}

int32_t CheckTagLibVersion(int16_t requiredMajor, int16_t requiredMinor, const char* formatName) {
  int32_t major;
  int32_t minor;
  TagLibVersion(&major, &minor);
  if (major == -1 && minor == -1) return 0;
  if (major == 0 && minor == -1) return 0;

  const int32_t needMajor = requiredMajor;
  const int32_t needMinor = requiredMinor;
  char phrase[GATE_PHRASE_SIZE];
  TextBuffer out;
  TextStart(&out, phrase, sizeof phrase);
  if (major == 0 && minor == 0) {
    AppendLocalized(&out, TEXT_NO_VERSION, nullptr, 0);
  } else {
    if (major > needMajor || (major == needMajor && minor >= needMinor)) return 0;
    const TextArg version[] = {TextNumber(major), TextNumber(minor)};
    AppendLocalized(&out, TEXT_IS_VERSION, version, 2);
  }
  ShowWarning(phrase, needMajor, needMinor, formatName);
  return ERR_LIBRARY_VERSION;
}
