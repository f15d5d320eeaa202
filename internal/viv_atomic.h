// Race-free access to the few process-wide values that documents on several threads
// share: scheme rows, the handle registry, the tag library's version pair and the
// internet library's load-failed flag. The values stay plain integers and pointers
// with constant initial values (nothing to construct at load); every access that
// another thread may race with goes through these. They are the compiler's atomic
// builtins, which compile to plain moves and lock-prefixed instructions on i686 and
// x86_64 and import nothing, so the Win32 module still needs no C runtime.
#pragma once

// Loads a value that another thread may store; sees everything written before that
// store.
template <typename T>
inline T AtomicLoad(const T* at) {
  return __atomic_load_n(at, __ATOMIC_ACQUIRE);
}

// Stores a value that other threads may load; everything written before is visible to
// a thread that loads it.
template <typename T>
inline void AtomicStore(T* at, T value) {
  __atomic_store_n(at, value, __ATOMIC_RELEASE);
}

// Replaces *at by desired when it holds expected, in one step; true when it did.
// Of several threads claiming the same value, exactly one succeeds.
template <typename T>
inline bool AtomicClaim(T* at, T expected, T desired) {
  return __atomic_compare_exchange_n(at, &expected, desired, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}
