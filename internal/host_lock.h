// The one lock each host library holds while an operation runs. Natively a plain
// POSIX mutex, set up at compile time (nothing to construct at load) and needing no
// C++ runtime library, so the stand-ins load as fast as C libraries do; the Win32
// build links its runtime statically and uses the standard mutex.
#pragma once

#if defined(_WIN32)
#include <mutex>
typedef std::mutex HostLock;
typedef std::lock_guard<std::mutex> HostHeld;
#else
#include <pthread.h>

struct HostLock {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a library's lock for a scope.
class HostHeld {
 public:
  explicit HostHeld(HostLock& lock) : lock_(lock) { pthread_mutex_lock(&lock_.mutex); }
  ~HostHeld() { pthread_mutex_unlock(&lock_.mutex); }
  HostHeld(const HostHeld&) = delete;
  HostHeld& operator=(const HostHeld&) = delete;

 private:
  HostLock& lock_;
};
#endif
