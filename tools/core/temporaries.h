// The tool's temporary output files: their names, which say which process on which
// host writes them; the ones alive now, removed when the run is interrupted; and the
// ones a killed run left, removed by a later run once their writer is gone.
#pragma once

#include <stdint.h>

#include <shared_mutex>
#include <string>
#include <vector>

#include "fs.h"
#include "tool.h"


// The temporary name beside final (a file name without folder):
// ".FINAL.part-PID-SERIAL@HOST", FINAL cut short (at a character's start) when the
// whole would pass limit bytes, the longest name the folder's file system takes.
std::string TemporaryName(const std::string& final, uint32_t serial, size_t limit);

// Held while a temporary is made, renamed or removed. Jobs share it, so they make and
// rename their temporaries side by side; an interruption takes it alone, so it waits
// for those in progress, sees every temporary that exists, and none is made after it.
std::shared_lock<std::shared_mutex> HoldTemporaries();
// With the hold: false once the run is being interrupted (make nothing more).
bool AddTemporary(const std::string& path);
void DropTemporary(const std::string& path);

// Removes the temporaries in folder that a process of this host that no longer runs
// left behind: regular files of this user whose names are the tool's. How many.
uint32_t RemoveOrphanTemporaries(const FolderHandle& folder);

// Starts the watch on SIGINT and SIGTERM (the console's Ctrl+C on Win32), before any
// other thread starts. On one, every live temporary is removed, summary (when set) is
// called with the signal, and the process exits with 128 + the signal's number, in
// at most a second whatever the summary waits for (it takes its locks with a timeout).
void WatchInterrupts();
void SetInterruptSummary(void (*summary)(void* context, int signal), void* context);

