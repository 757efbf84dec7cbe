// Calls are independent: two threads at once give each the bytes it gets alone, a call's
// settings do not carry into the next, and the worker count never changes an archive.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/api_support.h"

namespace {

using namespace api;

// Compresses and restores the same inputs alone, side by side and with varying settings, and
// compares the bytes. A Job holds one input with its settings, and params_of turns it into a fresh
// parameter record for each use. The threaded test first makes a reference archive per job, then
// lets two threads repeat the work and compares the results after both have joined.
struct Job {
  const char* name;
  Bytes data;
  int32_t threads;
  uint64_t chunk;
  int32_t prime_chunks;
};

drovik_params params_of(const Job& j) {
  drovik_params p;
  drovik_params_init(&p);
  p.threads = j.threads;
  p.chunk = j.chunk;
  p.prime_chunks = j.prime_chunks;
  return p;
}

TEST(ApiConcurrency, TwoThreadsGetWhatEachGetsAlone) {
  // Different inputs and settings, so that anything the two calls shared would show.
  const Job jobs[2] = {
      {"prose.txt", corpus("alice29.txt", 40000), 1, 0, 0},
      {"tree.gtb", corpus("kppkn.gtb", 30000), 3, 2048, 4},
  };
  Bytes alone[2];
  for (int k = 0; k < 2; k++) {
    const drovik_params p = params_of(jobs[k]);
    const Result r = compress(jobs[k].data, jobs[k].name, 42, &p);
    ASSERT_EQ(r.rc, DROVIK_OK) << r.err;
    alone[k] = r.out;
  }
  // If both archives were equal, a call that received the other thread's settings or data could go
  // unnoticed.
  ASSERT_FALSE(alone[0] == alone[1]);

  const int RUNS = 3;
  std::vector<Result> got[2];
  std::vector<Result> restored[2];
  std::vector<std::thread> workers;
  for (int k = 0; k < 2; k++) {
    // k is captured by value because the loop variable changes while the thread runs. Each thread
    // appends only to its own element of got and restored, so the vectors need no lock.
    workers.emplace_back([&, k] {
      const drovik_params p = params_of(jobs[k]);
      for (int run = 0; run < RUNS; run++) {
        got[k].push_back(compress(jobs[k].data, jobs[k].name, 42, &p));
        // Each thread restores the other job's archive: thread 0 decodes the one made with
        // 2048-byte chunks while its own params say chunk 0. The settings of the decoding call
        // must not matter.
        restored[k].push_back(decompress(alone[1 - k], &p));
      }
    });
  }
  // Joining comes before any check, since the vectors may be read only when no thread still
  // appends to them.
  for (std::thread& t : workers) t.join();
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(jobs[k].name);
    ASSERT_EQ(got[k].size(), size_t(RUNS));
    for (int run = 0; run < RUNS; run++) {
      EXPECT_EQ(got[k][run].rc, DROVIK_OK) << got[k][run].err;
      EXPECT_TRUE(got[k][run].out == alone[k]) << "run " << run;
      EXPECT_EQ(restored[k][run].rc, DROVIK_OK) << restored[k][run].err;
      EXPECT_TRUE(restored[k][run].out == jobs[1 - k].data) << "run " << run;
    }
  }
}

TEST(ApiConcurrency, SettingsDoNotOutliveTheirCall) {
  const Bytes text = corpus("asyoulik.txt", 30000);
  const Result before = compress(text, "play", 0, nullptr);
  ASSERT_EQ(before.rc, DROVIK_OK) << before.err;
  drovik_params p;
  drovik_params_init(&p);
  p.threads = 1;
  p.chunk = 1024;
  p.prime_chunks = 2;
  const Result other = compress(text, "play", 0, &p);
  ASSERT_EQ(other.rc, DROVIK_OK) << other.err;
  // Shows that the settings in between had an effect. Without it, equal archives before and after
  // would prove nothing.
  EXPECT_FALSE(other.out == before.out);
  const Result after = compress(text, "play", 0, nullptr);
  ASSERT_EQ(after.rc, DROVIK_OK) << after.err;
  EXPECT_TRUE(after.out == before.out);
}

TEST(ApiConcurrency, WorkerCountNeverChangesTheBytes) {
  const Bytes text = corpus("alice29.txt");
  Bytes archive[2];
  const int32_t counts[2] = {1, 4};
  for (int k = 0; k < 2; k++) {
    drovik_params p;
    drovik_params_init(&p);
    p.threads = counts[k];
    const Result r = compress(text, "alice29.txt", 7, &p);
    ASSERT_EQ(r.rc, DROVIK_OK) << r.err;
    archive[k] = r.out;
  }
  EXPECT_TRUE(archive[0] == archive[1]);
  // One archive serves both decodes, as the two were just compared: what one worker wrote must be
  // restored by four, and by one.
  for (int32_t threads : counts) {
    drovik_params p;
    drovik_params_init(&p);
    p.threads = threads;
    const Result d = decompress(archive[0], &p);
    ASSERT_EQ(d.rc, DROVIK_OK) << d.err;
    EXPECT_TRUE(d.out == text) << threads << " threads";
  }
}

}  // namespace
