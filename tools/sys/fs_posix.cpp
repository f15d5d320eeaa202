// The file-system layer's calls that differ by platform: POSIX.
#include <errno.h>

#include "fs.h"

int LastWriteError() { return errno != 0 ? errno : EIO; }
