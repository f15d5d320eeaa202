// Temporaries: naming, the live set, the signal watch and the clearing of orphans.
#include "temporaries.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "descriptors.h"
#include "system.h"

namespace {

std::shared_mutex TemporariesGate;
std::mutex LiveLock;  // the live set, which jobs holding the gate together change
std::set<std::string> Live;
bool Interrupting = false;  // set with the gate held alone
// Set as an interruption begins: no new hold of the gate starts from then on, so a
// stream of jobs' holds never keeps the interruption waiting.
std::atomic<bool> InterruptPending{false};
void (*Summary)(void*, int) = nullptr;
void* SummaryContext = nullptr;

}  // namespace

namespace {

bool Digits(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writer's process id when name is one of this host's temporaries, else 0.
uint32_t WriterOf(const std::string& name) {
  const size_t at = name.rfind('@');
  if (name.size() < 2 || name[0] != '.' || at == std::string::npos || name.substr(at + 1) != HostName()) return 0;
  const size_t part = name.rfind(".part-", at);
  if (part == std::string::npos || part < 2) return 0;
  const std::string numbers = name.substr(part + 6, at - part - 6);
  const size_t dash = numbers.find('-');
  if (dash == std::string::npos || !Digits(numbers.substr(0, dash)) || !Digits(numbers.substr(dash + 1))) return 0;
  const unsigned long long pid = strtoull(numbers.substr(0, dash).c_str(), nullptr, 10);
  return pid > 0 && pid <= 0xFFFFFFFFu ? static_cast<uint32_t>(pid) : 0;
}

bool ProcessGone(uint32_t pid) {
  if (pid == ProcessId()) return false;
  return ProcessEnded(pid);
}

// Ends the process with 128 + signal in a second even when what the interruption
// does next blocks for good (a manifest or a terminal no one reads from); the
// temporaries, which nothing blocks, are removed long before.
void ExitWithin(int signal) {
  try {
    std::thread([signal] {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      _exit(128 + signal);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the interruption goes on without its deadline.
  }
}

[[noreturn]] void Interrupt(int signal) {
  InterruptPending = true;
  ExitWithin(signal);
  TemporariesGate.lock();  // kept: nothing is made or renamed from here on
  Interrupting = true;
  for (const std::string& path : Live) remove(path.c_str());
  if (Summary != nullptr) Summary(SummaryContext, signal);
  fflush(stdout);
  fflush(stderr);
  _exit(128 + signal);
}

}  // namespace

std::string TemporaryName(const std::string& final, uint32_t serial, size_t limit) {
  const std::string tail = ".part-" + std::to_string(ProcessId()) + "-" + std::to_string(serial) + "@" + HostName();
  size_t keep = final.size();
  if (1 + keep + tail.size() > limit) {
    keep = limit > 1 + tail.size() ? limit - 1 - tail.size() : 0;
    // Never in the middle of a UTF-8 character: the name stays as readable as final.
    while (keep > 0 && (static_cast<uint8_t>(final[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + final.substr(0, keep) + tail;
}

std::shared_lock<std::shared_mutex> HoldTemporaries() {
  // A job that comes to the gate during an interruption waits there for the exit.
  while (InterruptPending) std::this_thread::sleep_for(std::chrono::seconds(1));
  return std::shared_lock<std::shared_mutex>(TemporariesGate);
}

bool AddTemporary(const std::string& path) {
  if (Interrupting) return false;
  std::lock_guard<std::mutex> hold(LiveLock);
  Live.insert(path);
  return true;
}

void DropTemporary(const std::string& path) {
  std::lock_guard<std::mutex> hold(LiveLock);
  Live.erase(path);
}

uint32_t RemoveOrphanTemporaries(const FolderHandle& folder) {
  std::vector<std::string> names;
  if (!RegularFilesIn(folder, &names)) return 0;
  uint32_t removed = 0;
  for (const std::string& name : names) {
    if (name.empty() || name[0] != '.') continue;
    const uint32_t pid = WriterOf(name);
    if (pid == 0 || !ProcessGone(pid)) continue;
    uint32_t mode = 0;
    if (WhatStandsIn(folder, name, &mode) > 0 && RemoveIn(folder, name)) ++removed;
  }
  return removed;
}

void WatchInterrupts() { WatchInterruptions(Interrupt); }

void SetInterruptSummary(void (*summary)(void*, int), void* context) {
  std::unique_lock<std::shared_mutex> hold(TemporariesGate);
  Summary = summary;
  SummaryContext = context;
}
