// An anonymous scratch file, open for update and gone when it is closed.
#pragma once

#include "stdio_file.h"

// Null when none can be made. On Windows the C runtime's tmpfile() makes its files in
// the root folder of the current drive, which a user may not write and which jobs on
// several threads race for; there the file is made in the user's temporary folder
// under a name the system picks.
StdioFile ScratchFile();
