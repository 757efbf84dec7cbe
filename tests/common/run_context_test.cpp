// The run context: worker rules, environment values, diagnostic sinks and the registry of
// tracked allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/run_context.h"

using namespace drovik;

namespace {

drovik::RunSettings capped(int threads) {
  drovik::RunSettings s;
  s.resources.threads = threads;
  return s;
}

TEST(RunContext, WorkerRules) {
  const int hw = drovik::hardware_threads();
  EXPECT_GE(hw, 1);
  EXPECT_LE(hw, 24);
  // No cap given: the hardware decides the loops and the prime coders; the primed coders
  // take the default cap, lowered to the hardware's count.
  const drovik::RunContext free_run;
  EXPECT_FALSE(free_run.thread_cap_set());
  EXPECT_EQ(free_run.workers(1000), hw);
  EXPECT_EQ(free_run.workers(1), 1);
  EXPECT_EQ(free_run.workers(0), 1);
  EXPECT_EQ(free_run.thread_cap(), hw);
  EXPECT_EQ(free_run.primed_cap(), std::min(12, hw));
  struct {
    int cap, workers_1000, workers_2, thread_cap, primed_cap;
  } table[] = {{3, 3, 2, 3, 3}, {0, 1, 1, 1, 1}, {-4, 1, 1, 1, 1}, {100, 100, 2, 100, 100}};
  for (auto& t : table) {
    const drovik::RunContext run(capped(t.cap));
    EXPECT_EQ(run.workers(1000), t.workers_1000) << "cap " << t.cap;
    EXPECT_EQ(run.workers(2), t.workers_2) << "cap " << t.cap;
    EXPECT_EQ(run.thread_cap(), t.thread_cap) << "cap " << t.cap;
    EXPECT_EQ(run.primed_cap(), t.primed_cap) << "cap " << t.cap;
  }
}

// A memory fit only ever lowers the cap, whether the caller gave one or not.
TEST(RunContext, LoweringTheCap) {
  const int hw = drovik::hardware_threads();
  drovik::RunContext free_run;
  free_run.lower_thread_cap(hw + 5);
  EXPECT_EQ(free_run.thread_cap(), hw);
  EXPECT_FALSE(free_run.thread_cap_set());
  free_run.lower_thread_cap(1);
  EXPECT_EQ(free_run.thread_cap(), 1);
  EXPECT_EQ(free_run.primed_cap(), 1);
  EXPECT_EQ(free_run.workers(1000), 1);
  drovik::RunContext capped_run(capped(6));
  capped_run.lower_thread_cap(0);
  EXPECT_EQ(capped_run.thread_cap(), 6);
  capped_run.lower_thread_cap(4);
  EXPECT_EQ(capped_run.thread_cap(), 4);
  EXPECT_EQ(capped_run.primed_cap(), 4);
  capped_run.lower_thread_cap(5);
  EXPECT_EQ(capped_run.thread_cap(), 4);
}

// The primed coders' default (12) is lowered for a run without a cap, bounded by the
// hardware, and leaves the loops' count and any cap alone.
TEST(RunContext, LoweringThePrimedDefault) {
  const int hw = drovik::hardware_threads();
  drovik::RunContext free_run;
  free_run.lower_primed_default(10);
  EXPECT_EQ(free_run.primed_cap(), std::min(10, hw));
  EXPECT_EQ(free_run.thread_cap(), hw);
  EXPECT_FALSE(free_run.thread_cap_set());
  free_run.lower_primed_default(11);  // never raised
  EXPECT_EQ(free_run.primed_cap(), std::min(10, hw));
  free_run.lower_thread_cap(1);
  EXPECT_EQ(free_run.primed_cap(), 1);
  drovik::RunContext capped_run(capped(16));
  capped_run.lower_primed_default(8);
  EXPECT_EQ(capped_run.primed_cap(), 16);
  EXPECT_EQ(capped_run.thread_cap(), 16);
}

// A cap belongs to its run: a context made after a capped one starts from the defaults.
TEST(RunContext, CapDoesNotOutliveItsRun) {
  const int hw = drovik::hardware_threads();
  {
    const drovik::RunContext first(capped(3));
    ASSERT_EQ(first.workers(1000), 3);
    const drovik::RunContext beside;
    EXPECT_EQ(beside.workers(1000), hw);
  }
  const drovik::RunContext later;
  EXPECT_EQ(later.workers(1000), hw);
  EXPECT_EQ(later.primed_cap(), std::min(12, hw));
}

TEST(RunContext, LogOnlyWhenVerbose) {
  LogCapture log;
  drovik::RunSettings s;
  s.sinks.log = log.sink();
  drovik::RunContext quiet(s);
  quiet.logf("quiet %d\n", 1);
  EXPECT_EQ(log.text(), "");
  s.sinks.verbose = true;
  drovik::RunContext loud(s);
  loud.logf("loud %d %s\n", 2, "x");
  EXPECT_EQ(log.text(), "loud 2 x\n");
  EXPECT_EQ(log.lines(), 1u);
  // The verbose flag is not the timing switch.
  loud.timing_line("timing %d\n", 3);
  EXPECT_EQ(log.text(), "loud 2 x\n");
  // Verbose without a sink: nowhere to write, and no failure.
  drovik::RunSettings nowhere;
  nowhere.sinks.verbose = true;
  drovik::RunContext(nowhere).logf("lost %d\n", 4);
}

TEST(RunContext, TimingLineOnlyWhenTiming) {
  LogCapture log;
  drovik::RunSettings s;
  s.sinks.log = log.sink();
  s.sinks.verbose = true;
  drovik::RunContext untimed(s);
  untimed.timing_line("t %d\n", 1);
  EXPECT_EQ(log.text(), "");
  s.tuning.timing = true;
  s.sinks.verbose = false;
  drovik::RunContext timed(s);
  timed.timing_line("prime_template slen=%zu\n", static_cast<size_t>(5000));
  EXPECT_EQ(log.text(), "prime_template slen=5000\n");
  timed.logf("not verbose\n");
  EXPECT_EQ(log.text(), "prime_template slen=5000\n");
  drovik::RunSettings nowhere;
  nowhere.tuning.timing = true;
  drovik::RunContext(nowhere).timing_line("lost\n");
}

TEST(RunContext, ProgressGoesToTheRunsSink) {
  std::vector<std::pair<double, std::string>> calls;
  drovik::RunSettings s;
  s.sinks.progress = [&](double f, const char* stage) { calls.push_back({f, stage}); };
  drovik::RunContext run(s);
  run.progress(0.25, "chunks");
  run.progress(1.0, "done");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 0.25);
  EXPECT_EQ(calls[0].second, "chunks");
  EXPECT_EQ(calls[1].second, "done");
  drovik::RunContext silent;
  silent.progress(0.5, "nobody listens");
  EXPECT_EQ(calls.size(), 2u);
}

TEST(RunContext, NotesCollectFormattedLines) {
  drovik::Notes notes;
  drovik::add_note(&notes, "auto variant%d\n", 239);
  drovik::add_note(&notes, "%s", "e8e9 auto: stats gate off\n");
  drovik::add_note(nullptr, "dropped %d\n", 1);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "auto variant239\n");
  EXPECT_EQ(notes[1], "e8e9 auto: stats gate off\n");
}

// The registry frees what is still tracked exactly once: a freed block is forgotten, the
// others go with free_all or with the context (the address sanitizer build would report a
// double free or a leak).
TEST(RunContext, TrackedAllocations) {
  drovik::RunContext run;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(run.try_alloc(&a, 0), 0);  // at least one byte
  ASSERT_NE(a, nullptr);
  static_cast<uint8_t*>(a)[0] = 1;
  ASSERT_EQ(run.try_alloc(&b, 1 << 20), 0);
  ASSERT_NE(b, a);
  static_cast<uint8_t*>(b)[(1 << 20) - 1] = 1;
  run.free(a);
  uint8_t* c = static_cast<uint8_t*>(run.alloc(4096, 3));
  c[4095] = 2;
  run.free_all();
  run.free_all();  // nothing left to free
  // The registry stays usable after free_all; the destructor takes this one.
  void* d = nullptr;
  ASSERT_EQ(run.try_alloc(&d, 100), 0);
  static_cast<uint8_t*>(d)[99] = 3;
}

TEST(RunContext, ExhaustedMemoryIsReportedNotFatal) {
  drovik::RunContext run;
  void* huge = reinterpret_cast<void*>(1);
  EXPECT_NE(run.try_alloc(&huge, SIZE_MAX / 2), 0);
  EXPECT_EQ(huge, nullptr);
  try {
    run.alloc(SIZE_MAX / 2, 17);
    ADD_FAILURE() << "no BackendFailure";
  } catch (const drovik::BackendFailure& e) {
    EXPECT_EQ(e.site, 17);
    EXPECT_STREQ(e.what(), "backend failure at 17: allocation/copy failure");
  }
}

// Stages allocate from several threads of one run at once.
TEST(RunContext, ParallelAllocationsAreTracked) {
  drovik::RunContext run;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&run, t] {
      std::vector<void*> mine;
      for (int i = 0; i < 200; ++i) {
        void* p = run.alloc(64 + static_cast<size_t>(i), t);
        static_cast<uint8_t*>(p)[0] = static_cast<uint8_t>(i);
        mine.push_back(p);
      }
      for (size_t i = 0; i < mine.size(); i += 2) run.free(mine[i]);  // half of them
    });
  for (std::thread& th : threads) th.join();
  run.free_all();
}

}  // namespace
