// The cancellation poller: the caller's poll is asked on one thread at a time until it
// says stop, then never again, and its answer reaches the flag the coders read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/cancel_poller.h"

namespace {

using drovik::CancelPoller;

// A poll that counts its calls and how many ran at once, saying stop at call `stop_at`
// (0: never).
struct CountingPoll {
  int stop_at = 0;
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};

  bool operator()() {
    const int now = ++inside;
    int seen = most_inside.load();
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    const int call = ++calls;
    --inside;
    return stop_at != 0 && call >= stop_at;
  }
};

TEST(CancelPoller, AsksOneAtATimeUntilItSaysStopAndNeverAfter) {
  CountingPoll poll;
  poll.stop_at = 3;
  CancelPoller poller([&] { return poll(); });
  EXPECT_FALSE(poller.cancelled());
  poller.start();
  poller.start();  // a nested run: the one thread goes on
  while (!poller.cancelled()) std::this_thread::yield();
  poller.stop();
  EXPECT_TRUE(poller.flag()->load());
  EXPECT_EQ(poll.calls.load(), 3);
  EXPECT_EQ(poll.most_inside.load(), 1);
  // Once stopped, a later stage's start does not ask again.
  poller.start();
  poller.stop();
  EXPECT_EQ(poll.calls.load(), 3);
  EXPECT_TRUE(poller.cancelled());
}

TEST(CancelPoller, APollThatNeverSaysStopLeavesTheFlagDownAndEndsWithStop) {
  CountingPoll poll;
  CancelPoller poller([&] { return poll(); });
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    const int before = poll.calls.load();
    poller.start();
    while (poll.calls.load() < before + 2) std::this_thread::yield();
    poller.stop();
    EXPECT_FALSE(poller.cancelled());
  }
  EXPECT_EQ(poll.most_inside.load(), 1);
}

}  // namespace
