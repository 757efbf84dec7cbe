// What the machine gives this process: the processors it may run on and the memory it may
// take, from its affinity mask, its resource limits and its cgroup's controls. The rules
// are pure functions of the texts and numbers read, so they are tested apart from the
// machine; the readers below them only gather those texts.
#pragma once
#include <cstdint>
#include <string>

namespace drovik {

// Where this process's cgroup controls live, from the text of /proc/self/cgroup: the
// unified (v2) path of its "0::" line, and the v1 paths of its memory and cpu hierarchies;
// empty when absent.
struct CgroupPaths {
  std::string unified;
  std::string memory_v1;
  std::string cpu_v1;
};
CgroupPaths cgroup_paths_of(const std::string& proc_self_cgroup);

// The bytes a memory.max (v2) or memory.limit_in_bytes (v1) text allows; 0 for none
// ("max", an empty or unreadable text).
uint64_t memory_max_of(const std::string& text);

// The processors a cpu.max text ("QUOTA PERIOD") allows: ceil(quota / period), at least 1;
// 0 for none ("max", an unreadable text).
int cpu_max_of(const std::string& text);
// The same from v1's cpu.cfs_quota_us and cpu.cfs_period_us texts (a quota of -1: none).
int cfs_quota_of(const std::string& quota_us, const std::string& period_us);

// The threads an automatic run takes: the processors of the affinity mask (the hardware's
// count when the mask is unknown, 4 when that is unknown too: 0 means unknown), lowered to
// the CPU quota (0: none); at least 1, uncapped.
int usable_processors(int affinity, int quota, unsigned hardware);

// The smallest of the bounds that are known (0 = unknown or none); 0 when none is.
uint64_t smallest_bound(uint64_t a, uint64_t b);

// This process, read now: usable_processors over its affinity mask, its cgroup's quota
// and std::thread::hardware_concurrency.
int machine_processors();
// The memory this process can be given, in bytes (0 when unknown): the smallest of the
// physical memory, the address-space and data-segment limits and its cgroup's memory limit.
uint64_t machine_memory();

}  // namespace drovik
