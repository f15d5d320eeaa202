/* A small module the conformance suite loads: one exported function. */
#include "viv_api.h"

VIV_EXPORT int ConfAnswer(void) { return 42; }
