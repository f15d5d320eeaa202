// The gate's expectations per tag library variant.
#include "gate_expect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

const char kGateName[] = "DEVAZIZ Files (*.CMP)";
const char kGateCaption[] = "Can't load file driver";

static const GateVariant kVariants[] = {
    {"v57", 57, 3, false, nullptr, 0, 1},
    {"v51_180", 51, 180, false, nullptr, 0, 1},  // equal passes
    {"v51_179", 51, 179, true, "is version 51.179", 0, 1},
    {"v50_999", 50, 999, true, "is version 50.999", 0, 1},  // the major decides first
    {"v52_0", 52, 0, false, nullptr, 0, 1},               // the minor is not looked at
    {"v51_dot", 51, 0, true, "is version 51.0", 0, 1},    // FileVersion "51."
    {"v51_100", 51, 100, true, "is version 51.100", 223, 1},
    {"empty", 0, 0, true, "has no version information", 232, 1},  // FileVersion ""
    {"notrans", 0, -1, false, nullptr, 0, 1},  // no translation table: undeterminable
    {"none", 0, -1, false, nullptr, 0, 0},     // no version block at all
};

const GateVariant* CurrentVariant() {
  const char* wanted = getenv("VIV_GATE_VARIANT");
  for (const GateVariant& row : kVariants)
    if (wanted != nullptr && strcmp(wanted, row.name) == 0) return &row;
  ADD_FAILURE() << "VIV_GATE_VARIANT names no tag library variant: " << (wanted ? wanted : "(unset)");
  return nullptr;
}

std::string GateWarning(const std::string& name, const std::string& phrase) {
  return "Couldn't load file driver for " + name +
         " files.\n"
         "It requires a RERUZUR library of version 51.180 or newer.\n"
         "The loaded version of RERUZUR " +
         phrase +
         ".\n"
         "You may receive this warning for other file drivers also.";
}
