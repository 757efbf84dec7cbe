// What the machine gives a process, from the texts it reads: the cgroup paths, the memory
// and CPU limits of both cgroup versions, the automatic thread count and the smallest of
// several memory bounds. Tables of texts; nothing here reads this machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/machine.h"

using namespace drovik;

namespace {

TEST(Machine, CgroupPathsOfProcSelfCgroup) {
  const struct {
    const char* text;
    const char* unified;
    const char* memory;
    const char* cpu;
  } cases[] = {
      {"0::/user.slice/session-3.scope\n", "/user.slice/session-3.scope", "", ""},
      {"0::/\n", "/", "", ""},
      // Hybrid: v1 controllers beside the unified line; cpu shares its line with cpuacct.
      {"12:memory:/box/7\n4:cpu,cpuacct:/box/7\n1:name=systemd:/x\n0::/\n", "/", "/box/7",
       "/box/7"},
      {"4:memory:/process_api/425a\n1:cpu:/\n0::/\n", "/", "/process_api/425a", "/"},
      // A path may hold colons; lines without a path or without fields are skipped.
      {"0::/a:b\n", "/a:b", "", ""},
      {"garbage\n3:memory:\n\n", "", "", ""},
      {"", "", "", ""},
      // A v1 controller named 0 is not the unified line.
      {"0:memory:/m\n", "", "/m", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CgroupPaths p = cgroup_paths_of(c.text);
    EXPECT_EQ(p.unified, c.unified);
    EXPECT_EQ(p.memory_v1, c.memory);
    EXPECT_EQ(p.cpu_v1, c.cpu);
  }
}

TEST(Machine, MemoryLimitTexts) {
  const struct {
    const char* text;
    uint64_t bytes;
  } cases[] = {
      {"max\n", 0},
      {"4294967296\n", 4294967296ull},
      {"  1073741824 \n", 1073741824ull},
      {"9223372036854771712\n", 9223372036854771712ull},  // v1's "no limit"
      {"", 0},
      {"12ab\n", 0},
      {"-1\n", 0},
      {"99999999999999999999999\n", 0},  // past 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(memory_max_of(c.text), c.bytes);
  }
}

TEST(Machine, CpuQuotaTexts) {
  const struct {
    const char* text;
    int processors;
    const char* why;
  } cases[] = {
      {"max 100000\n", 0, "no quota"},
      {"200000 100000\n", 2, "two processors"},
      {"150000 100000\n", 2, "rounded up"},
      {"50000 100000\n", 1, "half a processor is still one thread"},
      {"1 100000\n", 1, "the least quota"},
      {"400000\n", 4, "the period left out: 100000"},
      {"100000 0\n", 0, "a period of 0 means nothing"},
      {"", 0, "unreadable"},
      {"x 100000\n", 0, "not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(cpu_max_of(c.text), c.processors);
  }
  EXPECT_EQ(cfs_quota_of("-1\n", "100000\n"), 0);
  EXPECT_EQ(cfs_quota_of("250000\n", "100000\n"), 3);
  EXPECT_EQ(cfs_quota_of("50000\n", "100000\n"), 1);
  EXPECT_EQ(cfs_quota_of("", ""), 0);
}

// The affinity mask first, the hardware count only when it is unknown, 4 when both are;
// a CPU quota lowers either.
TEST(Machine, UsableProcessors) {
  const struct {
    int affinity, quota;
    unsigned hardware;
    int threads;
    const char* why;
  } cases[] = {
      {1, 0, 16, 1, "taskset -c 14 on a 16-thread machine"},
      {13, 0, 15, 13, "a mask of 13 of 15"},
      {15, 0, 15, 15, "every processor"},
      {0, 0, 15, 15, "no mask known: the hardware"},
      {0, 0, 0, 4, "nothing known"},
      {8, 2, 16, 2, "cpu.max of two processors under a mask of eight"},
      {2, 8, 16, 2, "a quota above the mask"},
      {0, 3, 0, 3, "a quota alone"},
      {64, 0, 64, 64, "uncapped: the 24 is the caller's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(usable_processors(c.affinity, c.quota, c.hardware), c.threads);
  }
}

TEST(Machine, SmallestKnownBound) {
  EXPECT_EQ(smallest_bound(0, 0), 0u);
  EXPECT_EQ(smallest_bound(0, 5), 5u);
  EXPECT_EQ(smallest_bound(7, 0), 7u);
  EXPECT_EQ(smallest_bound(7, 5), 5u);
  EXPECT_EQ(smallest_bound(5, 7), 5u);
}

}  // namespace
