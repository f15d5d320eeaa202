// The gate's expectations per tag library variant.
#include "gate_expect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

// Supplies expected results for the gate tests: the environment selects one variant row, and the
// message builder sets a name and phrase into fixed English lines.
const char GATE_NAME[] = "DEVAZIZ Files (*.CMP)";
const char GATE_CAPTION[] = "Can't load file driver";

static const GateVariant VARIANTS[] = {
#include "gate_variants.inc"
};

const GateVariant* CurrentVariant() {
  const char* wanted = getenv("VIV_GATE_VARIANT");
  for (const GateVariant& row : VARIANTS)
    if (wanted != nullptr && strcmp(wanted, row.name) == 0) return &row;
  // ADD_FAILURE records the failure without ending the test, so callers must check for null before
  // using the row.
  ADD_FAILURE() << "VIV_GATE_VARIANT names no tag library variant: " << (wanted ? wanted : "(unset)");
  return nullptr;
}

std::string GateWarning(const std::string& name, const std::string& phrase) {
  // Nothing is shortened here; a test expecting a cut phrase or message applies substr itself.
  return "Couldn't load file driver for " + name +
         " files.\n"
         "It requires a RERUZUR library of version 51.180 or newer.\n"
         "The loaded version of RERUZUR " +
         phrase +
         ".\n"
         "You may receive this warning for other file drivers also.";
}
