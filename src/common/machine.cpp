/*
 * Works out how many threads and bytes this process can use by gathering every limit it can read
 * and keeping the tightest. The two readers at the end parse /proc/self/cgroup into paths, read
 * the control files from each path up to the root, and hand the texts to small parsers.
 * Throughout, 0 stands for no known limit, so an absent or unparsable file drops out of the
 * minimum instead of winning it. Nothing is cached: each call reads the system again.
 */
#include "common/machine.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

namespace drovik {

namespace {

// Decimal digits only, and no more than fit in 64 bits.
bool parse_u64(const std::string& text, uint64_t& value) {
  // UINT64_MAX has 20 digits, so longer text is refused, even if the extra digits are leading
  // zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tested before multiplying, because v * 10 + d could wrap. For 18446744073709551616 the last
    // step has v = 1844674407370955161 and d = 6; the bound is then 1844674407370955160, so the
    // text is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

std::string trimmed(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) b--;
  return text.substr(a, b - a);
}

int ceil_ratio(uint64_t quota, uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  // Rounds up without forming quota + period - 1, which could overflow: 150000 over 100000 gives 1
  // + 1 = 2. The upper clamp below keeps the cast to int in range.
  const uint64_t n = quota / period + (quota % period != 0);
  return static_cast<int>(std::min<uint64_t>(std::max<uint64_t>(n, 1), 1u << 20));
}

// A whole small file as text; empty when it cannot be read.
std::string file_text(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return "";
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return std::string(buf, n);
}

// The cgroup directory at path and each of its ancestors, innermost first: a limit on any
// of them holds for the process.
std::vector<std::string> cgroup_chain(const std::string& root, const std::string& path) {
  std::vector<std::string> dirs;
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  // For "/a/b" this lists root/a/b, root/a and finally root itself, once p has been cut down to
  // empty; a path of "/" gives the root alone.
  for (;;) {
    dirs.push_back(root + p);
    const size_t slash = p.rfind('/');
    if (p.empty() || slash == std::string::npos) break;
    p.erase(slash);
  }
  return dirs;
}

const char* const CGROUP_ROOT = "/sys/fs/cgroup";

// The unified hierarchy is the cgroup root itself, or "unified" under it on a hybrid set-up.
std::string unified_root() {
  const std::string root = CGROUP_ROOT;
  return ::access((root + "/cgroup.controllers").c_str(), F_OK) == 0 ? root : root + "/unified";
}

uint64_t cgroup_memory_limit(const CgroupPaths& paths) {
  uint64_t limit = 0;
  if (!paths.unified.empty())
    for (const std::string& dir : cgroup_chain(unified_root(), paths.unified))
      limit = smallest_bound(limit, memory_max_of(file_text(dir + "/memory.max")));
  if (!paths.memory_v1.empty())
    for (const std::string& dir :
         cgroup_chain(std::string(CGROUP_ROOT) + "/memory", paths.memory_v1))
      limit = smallest_bound(limit, memory_max_of(file_text(dir + "/memory.limit_in_bytes")));
  return limit;
}

int cgroup_cpu_limit(const CgroupPaths& paths) {
  int limit = 0;
  // A 0 from the parsers means no quota, so it must not replace a real limit already found.
  const auto lower = [&limit](int q) {
    if (q > 0 && (limit == 0 || q < limit)) limit = q;
  };
  if (!paths.unified.empty())
    for (const std::string& dir : cgroup_chain(unified_root(), paths.unified))
      lower(cpu_max_of(file_text(dir + "/cpu.max")));
  if (!paths.cpu_v1.empty())
    for (const std::string& dir : cgroup_chain(std::string(CGROUP_ROOT) + "/cpu", paths.cpu_v1))
      lower(cfs_quota_of(file_text(dir + "/cpu.cfs_quota_us"),
                         file_text(dir + "/cpu.cfs_period_us")));
  return limit;
}

}  // namespace

CgroupPaths cgroup_paths_of(const std::string& proc_self_cgroup) {
  CgroupPaths paths;
  std::istringstream lines(proc_self_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // "ID:CONTROLLERS:PATH"; the path itself may hold colons.
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (path.empty() || path[0] != '/') continue;
    // The ID must be exactly "0" with no controllers: "0::/x" sets unified to "/x".
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      paths.unified = path;
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    // One v1 line can name several controllers: "4:cpu,cpuacct:/x" sets cpu_v1 to "/x". Whole
    // names are compared, so "cpuset" is not taken for "cpu".
    while (std::getline(names, name, ',')) {
      if (name == "memory") paths.memory_v1 = path;
      if (name == "cpu") paths.cpu_v1 = path;
    }
  }
  return paths;
}

uint64_t memory_max_of(const std::string& text) {
  uint64_t v = 0;
  return parse_u64(trimmed(text), v) ? v : 0;
}

int cpu_max_of(const std::string& text) {
  const std::string t = trimmed(text);
  const size_t space = t.find(' ');
  uint64_t quota = 0, period = 100000;  // the period may be left out
  // Without a space, substr(0, npos) is the whole text, so "200000" alone uses the default period
  // and gives 2. "max 100000" fails here and gives 0.
  if (!parse_u64(t.substr(0, space), quota)) return 0;
  if (space != std::string::npos && !parse_u64(trimmed(t.substr(space + 1)), period)) return 0;
  return ceil_ratio(quota, period);
}

int cfs_quota_of(const std::string& quota_us, const std::string& period_us) {
  uint64_t quota = 0, period = 0;
  // A quota of -1 fails on its minus sign, since parse_u64 takes digits only, and so comes out as
  // no limit.
  if (!parse_u64(trimmed(quota_us), quota) || !parse_u64(trimmed(period_us), period)) return 0;
  return ceil_ratio(quota, period);
}

int usable_processors(int affinity, int quota, unsigned hardware) {
  int n = affinity > 0   ? affinity
          : hardware > 0 ? static_cast<int>(std::min(hardware, 1u << 20))
                         : 4;
  if (quota > 0) n = std::min(n, quota);
  return std::max(n, 1);
}

uint64_t smallest_bound(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

int machine_processors() {
  int affinity = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the call fails, affinity stays 0 and usable_processors falls back to the hardware count.
  if (sched_getaffinity(0, sizeof set, &set) == 0) affinity = CPU_COUNT(&set);
  const CgroupPaths paths = cgroup_paths_of(file_text("/proc/self/cgroup"));
  return usable_processors(affinity, cgroup_cpu_limit(paths), std::thread::hardware_concurrency());
}

uint64_t machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 on failure, which the cast would turn into a huge size; such a result
  // counts as unknown.
  uint64_t have =
      pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  for (int res : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl;
    if (getrlimit(res, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      have = smallest_bound(have, static_cast<uint64_t>(rl.rlim_cur));
  }
  return smallest_bound(have, cgroup_memory_limit(cgroup_paths_of(file_text("/proc/self/cgroup"))));
}

}  // namespace drovik
