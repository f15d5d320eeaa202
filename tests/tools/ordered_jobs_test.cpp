// Items prepared on several threads and taken in order: every item is taken once, in
// its order, after its preparation; as many run at once as there are jobs, never more;
// no more than the window wait untaken; and a take that says stop starts nothing more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ordered_jobs.h"

namespace {

struct Counts {
  std::mutex lock;
  std::condition_variable changed;
  uint32_t running = 0;
  uint32_t mostRunning = 0;
  size_t preparedUntaken = 0;
  size_t mostUntaken = 0;
};

TEST(RunInOrder, TakesEachItemInOrderWithTheJobsAtOnceAndTheWindowBounded) {
  struct Case {
    size_t count;
    uint32_t jobs;
    size_t ahead;
  };
  for (const Case& each : {Case{0, 3, 6}, Case{1, 3, 6}, Case{12, 1, 2}, Case{12, 3, 6}, Case{40, 4, 4},
                           Case{7, 8, 1}}) {
    SCOPED_TRACE(std::to_string(each.count) + " items, " + std::to_string(each.jobs) + " jobs, window " +
                 std::to_string(each.ahead));
    Counts counts;
    std::vector<std::atomic<int>> prepared(each.count);
    std::vector<size_t> taken;
    // The first items wait until as many run at once as can (jobs, the window, the
    // items), so that a pool that ran them one by one is seen: it would wait out
    // the second's patience every time.
    const uint32_t together = static_cast<uint32_t>(
        std::min<size_t>({each.jobs, each.ahead, each.count == 0 ? size_t{1} : each.count}));
    const bool whole = RunInOrder(
        each.count, each.jobs, each.ahead,
        [&](size_t i) {
          std::unique_lock<std::mutex> held(counts.lock);
          counts.mostRunning = std::max(counts.mostRunning, ++counts.running);
          counts.changed.notify_all();
          if (i < together)
            counts.changed.wait_for(held, std::chrono::seconds(10), [&] { return counts.mostRunning >= together; });
          prepared[i]++;
          counts.mostUntaken = std::max(counts.mostUntaken, ++counts.preparedUntaken);
          --counts.running;
        },
        [&](size_t i) {
          std::lock_guard<std::mutex> held(counts.lock);
          EXPECT_EQ(prepared[i].load(), 1) << "item " << i << " taken before it was prepared";
          --counts.preparedUntaken;
          taken.push_back(i);
          return true;
        });
    EXPECT_TRUE(whole);
    ASSERT_EQ(taken.size(), each.count);
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
    for (size_t i = 0; i < each.count; ++i) EXPECT_EQ(prepared[i].load(), 1);
    if (each.count > 0) {
      EXPECT_EQ(counts.mostRunning, together);
    }
    EXPECT_LE(counts.mostRunning, each.jobs);
    EXPECT_LE(counts.mostUntaken, each.ahead);
  }
}

TEST(RunInOrder, ATakeThatStopsStartsNoFurtherItem) {
  std::atomic<size_t> started{0};
  std::atomic<size_t> highest{0};
  std::vector<size_t> taken;
  const bool whole = RunInOrder(
      100, 3, 6,
      [&](size_t i) {
        started++;
        size_t seen = highest.load();
        while (i > seen && !highest.compare_exchange_weak(seen, i)) {
        }
      },
      [&](size_t i) {
        taken.push_back(i);
        return i != 4;
      });
  EXPECT_FALSE(whole);
  EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3, 4}));
  // Item 4 was taken while at most the window's items after it could have started.
  EXPECT_LE(highest.load(), 4u + 6u);
  EXPECT_LE(started.load(), 11u);
}

}  // namespace
