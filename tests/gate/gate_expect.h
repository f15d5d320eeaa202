// What the version gate's tests expect of each tag library variant, and the warning's
// text as the built-in English composes it.
#pragma once

#include <stdint.h>

#include <string>

struct GateVariant {
  const char* name;    // folder under bin/taglib-variants
  int32_t major;       // the pair the query leaves
  int32_t minor;
  bool fails;          // the gate warns and refuses
  const char* phrase;  // third line's version phrase when it fails
  uint32_t length;     // the whole message's length, where it is known (0: not checked)
  uint32_t blocks;     // memory blocks the query takes: 1 once there is version information
};

// The variant VIV_GATE_VARIANT names; fails the current test and gives null when that
// names none.
const GateVariant* CurrentVariant();

extern const char GATE_NAME[];     // the built-in display name
extern const char GATE_CAPTION[];  // the built-in caption

// The message for a display name and a version phrase, all other texts built in.
std::string GateWarning(const std::string& name, const std::string& phrase);
