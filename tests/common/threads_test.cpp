// The thread toolkit: the parallel loop, thread groups and background tasks, completion
// flags and the semaphore. Waits here end on the tested signal; the few short sleeps only
// give a wrong early return the chance to show.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/threads.h"

using namespace drovik;

namespace {

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

TEST(Threads, ParallelForWithoutItemsCallsNothing) {
  std::atomic<int> calls{0};
  for (int workers : {0, 1, 4}) drovik::parallel_for(0, workers, [&](int, size_t) { calls++; });
  EXPECT_EQ(calls.load(), 0);
}

TEST(Threads, ParallelForCallsEveryItemOnceOnNumberedWorkers) {
  struct Case {
    size_t n;
    int workers, max_workers;
  } cases[] = {{1000, 4, 4}, {3, 8, 3}, {50, 1, 1}, {20, 0, 1}, {20, -2, 1}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> hits(c.n);
    std::mutex mu;
    std::map<int, std::set<std::thread::id>> threads_of;  // worker number -> threads
    std::set<std::thread::id> ids;
    drovik::parallel_for(c.n, c.workers, [&](int w, size_t i) {
      hits[i]++;
      std::lock_guard<std::mutex> lk(mu);
      threads_of[w].insert(std::this_thread::get_id());
      ids.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(hits[i].load(), 1) << "item " << i;
    EXPECT_LE(ids.size(), size_t(c.max_workers)) << c.n << " items, " << c.workers;
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);  // the caller only waits
    for (const auto& [w, on] : threads_of) {
      EXPECT_GE(w, 0);
      EXPECT_LT(w, c.max_workers);
      EXPECT_EQ(on.size(), 1u) << "worker " << w << " ran on several threads";
    }
    EXPECT_EQ(threads_of.size(), ids.size()) << "two threads share a worker number";
  }
}

TEST(Threads, ParallelForRethrowsAWorkersFailureAfterTheOthersStop) {
  std::atomic<int> running{0}, finished{0};
  EXPECT_THROW(drovik::parallel_for(64, 4,
                                    [&](int, size_t i) {
                                      running++;
                                      if (i == 5) throw std::runtime_error("item 5");
                                      finished++;
                                      running--;
                                    }),
               std::runtime_error);
  // Every other worker was joined before the failure reached the caller.
  EXPECT_EQ(running.load(), 1);  // only the failed item never finished
  EXPECT_GE(finished.load(), 5);
}

TEST(Threads, TaskGroupJoinsAllThenRethrowsTheFirstFailure) {
  std::atomic<int> done{0};
  drovik::TaskGroup g;
  g.start([] { throw std::logic_error("first"); });
  for (int i = 0; i < 3; ++i)
    g.start([&] {
      pause_briefly();
      done++;
    });
  EXPECT_THROW(g.join(), std::logic_error);
  EXPECT_EQ(done.load(), 3);
  g.join();  // the failure was handed over once
}

TEST(Threads, ARefusedStartIsAThreadStartFailureAfterTheStartedOnesAreJoined) {
  struct Refusals {
    ~Refusals() { drovik::refuse_thread_start_after(-1); }
  } clear;
  std::atomic<int> done{0};
  drovik::TaskGroup g;
  drovik::refuse_thread_start_after(2);
  auto work = [&] {
    pause_briefly();
    done++;
  };
  g.start(work);
  g.start(work);
  try {
    g.start(work);
    ADD_FAILURE() << "the third start was not refused";
  } catch (const drovik::ThreadStartFailure& e) {
    EXPECT_NE(std::string(e.what()).find("cannot start a worker thread"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("fewer threads may work"), std::string::npos);
  }
  EXPECT_EQ(done.load(), 2);  // both ran to the end before the refusal came back
  g.join();
  // The refusal happens once; a parallel loop refused at its second worker rethrows it.
  g.start(work);
  g.join();
  EXPECT_EQ(done.load(), 3);
  drovik::refuse_thread_start_after(1);
  EXPECT_THROW(drovik::parallel_for(8, 4, [&](int, size_t) { done++; }),
               drovik::ThreadStartFailure);
}

TEST(Threads, BackgroundTaskStartsOnceAndHandsOverItsFailure) {
  std::atomic<int> runs{0};
  drovik::BackgroundTask t;
  EXPECT_FALSE(t.started());
  t.start([&] { runs++; });
  t.start([&] { runs += 10; });  // ignored: already started
  EXPECT_TRUE(t.started());
  t.join();
  EXPECT_TRUE(t.finished());
  EXPECT_EQ(runs.load(), 1);
  t.reset();
  EXPECT_FALSE(t.started());
  EXPECT_FALSE(t.finished());
  t.start([] { throw std::runtime_error("task"); });
  EXPECT_THROW(t.join(), std::runtime_error);
  EXPECT_TRUE(t.finished());
}

TEST(Threads, CompletionFlagsWaitReturnsOnceSetFromAnotherThread) {
  drovik::CompletionFlags flags(6);
  EXPECT_EQ(flags.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(flags.is_set(i));
  int payload = 0;  // written before the flag, read after the wait: no lock needed
  std::atomic<bool> returned{false};
  int seen = -1;
  std::thread consumer([&] {
    flags.wait(3);
    seen = payload;
    returned = true;
  });
  flags.set(2);  // another item does not release the waiter
  pause_briefly();
  EXPECT_FALSE(returned.load());
  payload = 42;
  flags.set(3);
  consumer.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(seen, 42);
  EXPECT_TRUE(flags.is_set(2));
  EXPECT_TRUE(flags.is_set(3));
  EXPECT_FALSE(flags.is_set(4));
  flags.wait(3);  // an item already set returns at once
}

TEST(Threads, CompletionFlagsSetAllReleasesEveryWaiter) {
  drovik::CompletionFlags flags(5);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (size_t i : {0, 4, 4})
    waiters.emplace_back([&, i] {
      flags.wait(i);
      released++;
    });
  pause_briefly();
  EXPECT_EQ(released.load(), 0);
  flags.set_all();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(flags.is_set(i));
  drovik::CompletionFlags none(0);  // an empty list is allowed
  EXPECT_EQ(none.size(), 0u);
  none.set_all();
}

TEST(Threads, SemaphoreBlocksUntilReleased) {
  drovik::Semaphore sem(0);
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    sem.acquire();
    acquired = true;
  });
  pause_briefly();
  EXPECT_FALSE(acquired.load());
  sem.release();
  t.join();
  EXPECT_TRUE(acquired.load());
}

TEST(Threads, SemaphoreAdmitsAtMostItsCount) {
  drovik::Semaphore sem(2);
  std::atomic<int> inside{0}, most{0}, passes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        sem.acquire();
        const int now = ++inside;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        std::this_thread::yield();
        --inside;
        passes++;
        sem.release();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(passes.load(), 120);
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
}

}  // namespace
