// The thread count a run takes within its memory bounds: the caller's limit and what the
// machine can give, whichever is smaller, lower the threads to the most that fit, and one
// thread that does not fit refuses the run with its need and the bound that refused it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/memory.h"
#include "common/machine.h"

using namespace drovik;

namespace {

constexpr uint64_t MIB = uint64_t(1) << 20;

TEST(MemoryFit, ThreadsWithinTheSmallerBound) {
  // 100 MiB whatever the threads, 10 MiB more for each.
  MemoryNeed need;
  need.fixed = 100 * MIB;
  need.per_thread = 10 * MIB;
  const struct {
    const char* name;
    int threads;
    uint64_t caller, machine;
    int fit;
    const char* message;  // the refusal, "" when the run goes on
  } cases[] = {
      {"no bound", 15, 0, 0, 15, ""},
      {"both bounds fit", 15, 1024 * MIB, 2048 * MIB, 15, ""},
      {"exactly at the need", 4, 140 * MIB, 0, 4, ""},
      {"caller's limit: fewer threads", 15, 165 * MIB, 0, 6, ""},
      {"machine: fewer threads", 15, 0, 139 * MIB, 3, ""},
      {"the smaller of the two decides", 15, 200 * MIB, 125 * MIB, 2, ""},
      {"one thread just fits", 8, 110 * MIB, 0, 1, ""},
      {"caller's limit below one thread", 15, 109 * MIB, 0, 0,
       "decompression needs about 250 MiB on 15 threads, over the memory limit of 109 MiB; it "
       "does not fit on one thread"},
      {"machine below one thread", 2, 0, 50 * MIB, 0,
       "decompression needs about 120 MiB on 2 threads, over the 50 MiB this process can be "
       "given; it does not fit on one thread"},
      {"a caller's limit under the machine's names the caller's", 1, 60 * MIB, 90 * MIB, 0,
       "decompression needs about 110 MiB on 1 thread, over the memory limit of 60 MiB; it "
       "does not fit on one thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryBound bound;
    bound.caller = c.caller;
    bound.machine = c.machine;
    std::string error;
    EXPECT_EQ(threads_that_fit(need, c.threads, bound, "decompression", error), c.fit);
    EXPECT_EQ(error, c.message);
    if (c.fit > 0) {
      const uint64_t limit = smallest_bound(c.caller, c.machine);
      if (limit) {
        EXPECT_LE(need.at(c.fit), limit);
      }
      if (limit && c.fit < c.threads) {
        EXPECT_GT(need.at(c.fit + 1), limit);
      }
    }
  }
}

}  // namespace
