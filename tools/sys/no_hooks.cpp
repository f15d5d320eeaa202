// The product's hooks: none of them does anything (hooks.h).
#include "hooks.h"

void TestHoldPoint(const std::string&) {}
void TestHoldCommitted(const std::string&) {}
void TestReplaceTemporary(const std::string&, const char*) {}
void TestBlockManifest() {}
bool TestMemoryAvailable(uint64_t*) { return false; }
void TestAppendToOutput(const std::string&) {}
void TestChangeOutput(const std::string&, uint64_t) {}
void TestChangeDensity(const std::string&, uint64_t) {}
