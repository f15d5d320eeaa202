// The hidden and system attributes of local files, held in a user extended
// attribute; where the file system has none they are silently not kept.
#pragma once

#include "winapi_subset.h"

// FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM as held for the open file or path.
DWORD PlatHeldAttributes(int fd);
DWORD PlatHeldAttributesOfPath(const char* path);
// Holds the hidden and system bits of attributes for the open file (none: removed).
void PlatHoldAttributes(int fd, DWORD attributes);
