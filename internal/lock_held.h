// The one lock guard of the platform layer and of the stand-ins for the toolkit's
// libraries (standins/): a Lock, with a constant initial value so that nothing is
// constructed at load, held for a scope by a LockHeld. Natively a POSIX mutex, which
// needs no C++ runtime library, so the stand-ins load as fast as C libraries do; the
// Win32 build of the stand-ins links its runtime statically and uses the standard
// mutex.
#pragma once

#if defined(_WIN32)
#include <mutex>

struct Lock {
  std::mutex mutex;
};

inline void LockAcquire(Lock& lock) { lock.mutex.lock(); }
inline void LockRelease(Lock& lock) { lock.mutex.unlock(); }
#else
#include <pthread.h>

// A lock that its holder may take again is made with
// Lock name = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};
struct Lock {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

inline void LockAcquire(Lock& lock) { pthread_mutex_lock(&lock.mutex); }
inline void LockRelease(Lock& lock) { pthread_mutex_unlock(&lock.mutex); }
#endif

// Holds a lock from its construction to the end of its scope.
class LockHeld {
 public:
  explicit LockHeld(Lock& lock) : lock_(lock) { LockAcquire(lock_); }
  ~LockHeld() { LockRelease(lock_); }
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  Lock& lock_;
};
