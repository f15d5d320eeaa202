/* A small module the platform tests load: one exported function and a version block. */
#include "viv_api.h"

VIV_EXPORT int PlatTestAnswer(void) { return 42; }
