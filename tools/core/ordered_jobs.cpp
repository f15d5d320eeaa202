// The threads of RunInOrder and what they share.
#include "ordered_jobs.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Shared {
  Shared(size_t items, size_t window) : count(items), ahead(window), done(window, false) {}
  const size_t count;
  const size_t ahead;
  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0;   // the next item to prepare
  size_t taken = 0;  // the next item to take
  bool stop = false;
  // Whether each item from taken to taken + ahead - 1 is prepared, by item % ahead.
  std::vector<bool> done;

  // True when the next item may start (the lock held).
  bool MayStart() const { return !stop && next < count && next < taken + ahead; }

  // Prepares the next item, the lock held on entry and on return.
  void PrepareNext(std::unique_lock<std::mutex>* held, const std::function<void(size_t)>& prepare) {
    const size_t item = next++;
    held->unlock();
    prepare(item);
    held->lock();
    done[item % ahead] = true;
    changed.notify_all();
  }
};

}  // namespace

bool RunInOrder(size_t count, uint32_t jobs, size_t ahead, const std::function<void(size_t)>& prepare,
                const std::function<bool(size_t)>& take) {
  if (ahead == 0) ahead = 1;
  Shared shared(count, ahead);
  auto work = [&shared, &prepare] {
    std::unique_lock<std::mutex> held(shared.lock);
    for (;;) {
      shared.changed.wait(held, [&shared] { return shared.MayStart() || shared.stop || shared.next >= shared.count; });
      if (!shared.MayStart()) return;
      shared.PrepareNext(&held, prepare);
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t j = 1; j < jobs && j < count; ++j) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  bool ok = true;
  {
    std::unique_lock<std::mutex> held(shared.lock);
    while (shared.taken < count) {
      if (shared.done[shared.taken % ahead]) {
        shared.done[shared.taken % ahead] = false;
        const size_t item = shared.taken;
        held.unlock();
        ok = take(item);
        held.lock();
        ++shared.taken;
        shared.changed.notify_all();
        if (!ok) break;
      } else if (shared.MayStart()) {
        // The calling thread is a job too while its next item is not ready.
        shared.PrepareNext(&held, prepare);
      } else {
        shared.changed.wait(held);
      }
    }
    shared.stop = true;
    shared.changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  return ok;
}
