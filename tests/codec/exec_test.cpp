// Execution resources: worker rule, parallel loop, wave width, allocations, integer parser.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "codec/exec.h"

namespace {

// Restores the process-wide cap after a test changes it.
struct CapGuard {
  // The members copy the globals when the guard is constructed, so a test must declare it before
  // its first change to them.
  int t = g_cpu_threads;
  bool s = g_cpu_threads_set;
  ~CapGuard() {
    g_cpu_threads = t;
    g_cpu_threads_set = s;
  }
};

// Unsets the variable instead of restoring an earlier value, and does so even when a failed ASSERT
// leaves the test early.
struct EnvGuard {
  ~EnvGuard() { unsetenv("DVK_CPU_WAVE_MB"); }
};

TEST(Exec, WorkerCounts) {
  CapGuard g;
  int hw = dvk_threads();
  EXPECT_GE(hw, 1);
  EXPECT_LE(hw, 24);
  g_cpu_threads_set = false;
  EXPECT_EQ(dvk_workers(1000), hw);
  EXPECT_EQ(dvk_workers(1), 1);
  EXPECT_EQ(dvk_workers(0), 1);
  g_cpu_threads_set = true;
  g_cpu_threads = 3;
  EXPECT_EQ(dvk_workers(1000), 3);
  EXPECT_EQ(dvk_workers(2), 2);
  // A cap of 0 still gives one worker, and the explicit 100 below is not held to the limit of 24
  // checked for dvk_threads().
  g_cpu_threads = 0;
  EXPECT_EQ(dvk_workers(1000), 1);
  g_cpu_threads = 100;
  EXPECT_EQ(dvk_workers(1000), 100);
}

TEST(Exec, ParallelLoopCallsEveryItemOnce) {
  CapGuard g;
  g_cpu_threads_set = true;
  g_cpu_threads = 4;
  std::atomic<int> calls{0};
  dvk_cpu_parallel(0, [&](size_t) { calls++; });
  EXPECT_EQ(calls.load(), 0);

  std::vector<std::atomic<int>> hits(1000);
  std::mutex mu;
  std::set<std::thread::id> ids;
  dvk_cpu_parallel(hits.size(), [&](size_t i) {
    hits[i]++;
    std::lock_guard<std::mutex> lk(mu);
    ids.insert(std::this_thread::get_id());
  });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  // An upper bound, not an equality: a worker may find no items left and never record its id.
  EXPECT_LE(ids.size(), 4u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);  // the caller only waits
}

TEST(Exec, WaveCap) {
  EnvGuard e;
  unsetenv("DVK_CPU_WAVE_MB");
  const uint64_t MiB = 1048576;
  // 25 items of 40 MiB take 1000 MiB; a 26th would make 1040 and exceed the default budget.
  EXPECT_EQ(wave_cap(40 * MiB, 1000), 25);
  EXPECT_EQ(wave_cap(40 * MiB, 10), 10);
  EXPECT_EQ(wave_cap(2048 * MiB, 1000), 4);  // larger than the budget: still 4
  EXPECT_EQ(wave_cap(2048 * MiB, 3), 3);
  // Memory would allow all 5000 items of 1 KiB, so 1024 is a separate limit on the width.
  EXPECT_EQ(wave_cap(1024, 5000), 1024);
  struct {
    const char* env;
    // 400 / 40 gives 10, with leading blanks, a plus sign and trailing text ignored. 64 / 40 gives
    // 1, which is raised to 4; text without a number and negative values also end at 4, not at the
    // default's 25.
    int w;
  } table[] = {{"64", 4}, {"  \t+400", 10}, {"400MiB", 10}, {"abc", 4}, {"-5", 4}, {"", 4}};
  for (auto& t : table) {
    setenv("DVK_CPU_WAVE_MB", t.env, 1);
    EXPECT_EQ(wave_cap(40 * MiB, 1000), t.w) << "'" << t.env << "'";
  }
}

TEST(Exec, TrackedAllocations) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(dvk_alloc(&a, 0), 0);  // at least one byte
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(dvk_alloc(&b, 1 << 20), 0);
  static_cast<uint8_t*>(b)[(1 << 20) - 1] = 1;
  {
    std::lock_guard<std::mutex> lk(g_alloc_mu);
    // An exact count, so the test needs the list to be empty when it starts.
    EXPECT_EQ(g_allocs.size(), 2u);
  }
  dvk_free(a);
  {
    std::lock_guard<std::mutex> lk(g_alloc_mu);
    ASSERT_EQ(g_allocs.size(), 1u);
    EXPECT_EQ(g_allocs[0], b);
  }
  // Starts non-null so that the check below proves a failed allocation clears the pointer.
  void* huge = reinterpret_cast<void*>(1);
  EXPECT_NE(dvk_alloc(&huge, SIZE_MAX / 2), 0);
  EXPECT_EQ(huge, nullptr);
  dvk_free_all();
  std::lock_guard<std::mutex> lk(g_alloc_mu);
  EXPECT_TRUE(g_allocs.empty());
}

TEST(Exec, AtolParsesLikeTheEnvironmentReader) {
  struct {
    const char* text;
    // Parsing stops at the first non-digit, a sign must touch its digits, and leading zeros stay
    // decimal.
    int value;
  } table[] = {{"  -42x", -42}, {"x12", 0}, {"\t+7", 7}, {"", 0}, {"-", 0},
               {"16", 16},      {"- 3", 0}, {"0009", 9}, {"2147483647", 2147483647}};
  for (auto& t : table) EXPECT_EQ(dvk_atol(t.text), t.value) << "'" << t.text << "'";
}

TEST(Exec, LogPrintsOnlyWhenVerbose) {
  bool v = g_verbose;
  testing::internal::CaptureStderr();
  g_verbose = false;
  dvk_logf("quiet %d\n", 1);
  g_verbose = true;
  dvk_logf("loud %d\n", 2);
  g_verbose = v;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud 2\n");
}

}  // namespace
