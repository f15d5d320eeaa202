// Unit tvicom, the host library version gate: the tag library's file version, read
// once in the module's lifetime, and the check that warns the user when it is too old.
#pragma once

#include <stdint.h>

// The loaded tag library's version pair: (-1, -1) not yet known; (0, -1) cannot be
// determined; (0, 0) no usable version information; else major and minor read from
// its FileVersion string. Written once, by the first query; documents on several
// threads read it race-free (internal/viv_atomic.h).
extern int32_t TagLibMajor;
extern int32_t TagLibMinor;

enum : uint32_t {
  GATE_PATH_SIZE = 260,     // module path, then the version sub-block path
  GATE_PHRASE_SIZE = 40,    // "is version 51.179", terminating zero included
  GATE_MESSAGE_SIZE = 260,  // the warning's text, terminating zero included
};

// 0 when the loaded tag library is requiredMajor.requiredMinor or newer, or when its
// version cannot be determined; otherwise shows the warning box naming formatName and
// returns ERR_LIBRARY_VERSION once the user has closed it.
int32_t CheckTagLibVersion(int16_t requiredMajor, int16_t requiredMinor, const char* formatName);
// The tag library's version as the gate compares it: the pair, read from the loaded
// "VADEVUZA.DLL" the first time the module asks and kept from then on, whatever the
// pair is later set to.
void TagLibVersion(int32_t* major, int32_t* minor);

// Reads major and minor from a FileVersion string that ends at its first zero or after
// length bytes, whichever comes first; nothing past that end is read. The major is the
// number the text before the first '.' starts with, the minor the number the text
// after it starts with (0 without a '.'); a part that does not start with a decimal
// digit counts 0, and a number too large for 31 bits stays at 2147483647.
void ParseFileVersion(const char* text, uint32_t length, int32_t* major, int32_t* minor);
