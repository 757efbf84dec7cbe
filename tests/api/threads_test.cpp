// The automatic thread count follows the processors a process may run on: under an
// affinity mask of one or two processors (set in a child of its own), the library counts
// that many and both directions run on that many, as the stats report.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "api/api_support.h"

namespace {

using namespace api;

struct Counts {
  int processors = -1;  // drovik_processors()
  int compress = -1;    // drovik_stats.threads of each direction, threads = 0
  int decompress = -1;
};

// The counts in a child whose affinity mask holds only cpus.
Counts counts_under(const std::vector<int>& cpus, const Bytes& input) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    Counts got;
    if (sched_setaffinity(0, sizeof set, &set) == 0) {
      got.processors = drovik_processors();
      drovik_stats stats;
      drovik_stats_init(&stats);
      drovik_params p;
      drovik_params_init(&p);
      p.stats = &stats;
      const Result a = compress(input, "t", 0, &p);
      if (a.rc == DROVIK_OK) got.compress = stats.threads;
      if (a.rc == DROVIK_OK && decompress(a.out, &p).rc == DROVIK_OK)
        got.decompress = stats.threads;
    }
    const ssize_t w = write(fd[1], &got, sizeof got);
    _exit(w == sizeof got ? 0 : 1);
  }
  close(fd[1]);
  Counts got;
  if (read(fd[0], &got, sizeof got) != sizeof got) got = Counts{};
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

TEST(Threads, AutomaticCountFollowsTheAffinityMask) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE; c++)
    if (CPU_ISSET(c, &mine)) allowed.push_back(c);
  ASSERT_FALSE(allowed.empty());
  // A CPU quota of the test's own cgroup may lower the count below the mask, never raise it.
  const int here = drovik_processors();
  ASSERT_GE(here, 1);
  ASSERT_LE(here, static_cast<int>(allowed.size()));
  const Bytes input = noise(64 * 1024, 3);
  for (size_t k = 1; k <= 2 && k <= allowed.size(); k++) {
    SCOPED_TRACE(testing::Message() << k << " processor(s) in the mask");
    const std::vector<int> cpus(allowed.begin(), allowed.begin() + static_cast<ptrdiff_t>(k));
    const int want = std::min(static_cast<int>(k), here);
    const Counts got = counts_under(cpus, input);
    EXPECT_EQ(got.processors, want);
    EXPECT_EQ(got.compress, want);
    EXPECT_EQ(got.decompress, want);
  }
}

}  // namespace
