// What the process asks of its system that differs by platform, one function each:
// system_posix.cpp or system_win32.cpp, as the build chooses.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

// The characters that end a folder's name in a path: '/' alone on POSIX, where a
// backslash is a byte of a name; '/' and '\' on Windows.
extern const char PATH_SEPARATORS[];
// The help of convert's --jobs, which says how this platform counts the default.
extern const char JOBS_HELP[];
// The help of to-pdf's -j, the same for --ocr's jobs.
extern const char OCR_JOBS_HELP[];

// The process's id, and whether the process of that id has ended.
uint32_t ProcessId();
bool ProcessEnded(uint32_t pid);
// This machine's name into name (size bytes with its closing zero), "" when unknown.
void MachineName(char* name, size_t size);
// This machine's name as it goes into a temporary's or a lock's name: every byte but
// letters, digits, '.', '-' and '_' made '_'; "localhost" when the system gives none.
const std::string& HostName();
// now as UTC into *utc; false when it cannot be told.
bool UtcTime(time_t now, struct tm* utc);
// Calls interrupt(SIGINT or SIGTERM), on a thread of its own, when the user
// interrupts the process (Ctrl+C, a signal); nothing happens when no watch can be
// set up.
void WatchInterruptions(void (*interrupt)(int signal));
// The most files the process may hold open, its soft limit raised first as far as
// the hard one lets it; UINT64_MAX when there is no limit or it cannot be told.
uint64_t OpenFileLimit();
// Makes stream (standard input or output) carry bytes unchanged.
void BinaryStream(FILE* stream);
// Why path cannot be opened for reading ("" when it can): opened without blocking
// where the platform can, in case a FIFO has taken the name.
std::string WhyNotOpened(const std::string& path);

// Before the OCR module is loaded: the recognition's own threads held to one a job
// (OpenMP reads its limit once, when the module brings it in).
void LimitRecognitionThreads();
// What the user does to add the language data of names ("deu", "script/Latin").
std::string WhereLanguageDataGoes(const std::vector<std::string>& names);
