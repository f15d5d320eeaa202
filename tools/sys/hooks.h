// The test builds' hooks: points where a test holds a run, takes a temporary away or
// changes an output behind the tool's back. The tested program links hooks.cpp; the
// product links no_hooks.cpp, where each hook does nothing, so no test path is
// compiled into what is installed.
#pragma once

#include <stdint.h>

#include <string>

// Blocks the thread for good once the Nth temporary of the run exists, N from
// CMPTOOL_TEST_HOLD_AT, after saying so on standard error; a test interrupts or kills
// the process there.
void TestHoldPoint(const std::string& temporary);
// The same hold once the Nth output is in place, before its manifest line is written,
// N from CMPTOOL_TEST_HOLD_COMMITTED.
void TestHoldCommitted(const std::string& output);
// With CMPTOOL_TEST_REPLACE_TEMPORARY set to STAGE or STAGE:TARGET, the temporary is
// taken away at that stage of putting it in place, as a racing process would
// ("written": before the check that the name still holds the file written;
// "checked": between that check and the rename), and a link to TARGET put there when
// one is given (not on Windows).
void TestReplaceTemporary(const std::string& temporary, const char* stage);
// With CMPTOOL_TEST_BLOCK_MANIFEST set, a manifest write blocks for good while it
// holds the manifest, as one to a pipe no one reads does.
void TestBlockManifest();
// True, with *available set, when CMPTOOL_TEST_MEMORY_AVAILABLE stands for what the
// system says of its free memory.
bool TestMemoryAvailable(uint64_t* available);
// With CMPTOOL_TEST_CHANGE_OUTPUT set, the written file is changed through a stream of
// its own, as another program would change it, before it is read back: "append" adds
// a byte after its end (TestAppendToOutput, before its pages are found), any other
// value flips one bit at offset (TestChangeOutput, after), and "density" alone the
// CALS density record's (TestChangeDensity).
void TestAppendToOutput(const std::string& path);
void TestChangeOutput(const std::string& path, uint64_t offset);
void TestChangeDensity(const std::string& path, uint64_t offset);
