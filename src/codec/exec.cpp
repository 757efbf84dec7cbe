// Execution resources: process-wide settings, the worker pool rule, wave width,
// tracked allocations, diagnostics and the small integer parser for environment values.
#include "codec/exec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Keeps the process-wide settings and offers the thread, memory and logging helpers that work from
// them. The settings are plain variables read without a lock, so they have to be set while no
// worker is running; g_alloc_mu guards only the allocation list. dvk_cpu_parallel takes its pool
// size from dvk_workers, while wave_cap takes its budget from the environment on each call.
int g_cpu_threads = 12;
bool g_cpu_threads_set = false;
bool g_verbose = false;
bool g_use_gpu = false;
DvkProgress g_progress;
std::vector<void*> g_allocs;
std::mutex g_alloc_mu;

int dvk_threads() {
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) hw = 4;
  return (int)std::min(hw, 24u);
}

// At least one worker results even for n of 0; 3 items under a cap of 12 give 3 workers.
int dvk_workers(size_t n) {
  int cap = g_cpu_threads_set ? std::max(g_cpu_threads, 1) : dvk_threads();
  size_t m = std::max<size_t>(n, 1);
  return (int)std::min<size_t>((size_t)cap, m);
}

void dvk_cpu_parallel(size_t n, const std::function<void(size_t)>& fn) {
  int workers = dvk_workers(n);
  std::atomic<uint32_t> next{0};
  auto body = [&]() {
    for (;;) {
      // The atomic counter gives each index to one worker, and a worker that finishes early takes
      // the next, so uneven items balance out.
      uint32_t i = next.fetch_add(1);
      if (i >= n) return;
      fn(i);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve((size_t)workers);
  try {
    for (int t = 0; t < workers; t++) pool.emplace_back(body);
  } catch (...) {
    // A thread the system would not start: wait for the started ones, then fail.
    for (auto& th : pool) th.join();
    // The joins must come first, because destroying a joinable std::thread terminates the process.
    // Workers already started go on taking items until none are left, so work may be complete
    // although the call fails.
    throw;
  }
  for (auto& th : pool) th.join();
}

// Parses the DVK_CPU_WAVE_MB text: blanks, an optional sign, decimal digits. A negative
// budget makes no sense and counts as 0.
static uint64_t wave_budget_bytes() {
  const char* env = std::getenv("DVK_CPU_WAVE_MB");
  if (!env) return 1024ull << 20;
  const char* p = env;
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (uint64_t)(*p - '0');
    // Clamped at every digit: 2^40 MiB shifted by 20 is 2^60 bytes, which still fits in 64 bits.
    if (v > (1ull << 40)) v = 1ull << 40;  // keeps the byte count from overflowing
    p++;
  }
  if (neg) return 0;
  return v << 20;
}

// With a 1024 MiB budget and 20 MiB states, 51 fit, and 30 chunks lower that to 30. The floor of 4
// is applied before the chunk count, so 2 chunks give 2 and none give 0.
int wave_cap(uint64_t state_bytes, int nch) {
  uint64_t budget = wave_budget_bytes();
  uint64_t by_memory = state_bytes ? budget / state_bytes : budget;
  uint64_t w = std::max<uint64_t>(by_memory, 4);
  w = std::min<uint64_t>(w, (uint64_t)std::max(nch, 0));
  w = std::min<uint64_t>(w, 1024);
  dvk_logf("wave_cap free=%zuMiB budget=%zuMiB state=%.2fMiB W=%d nch=%d\n", (size_t)0,
           (size_t)(budget >> 20), (double)state_bytes / 1048576.0, (int)w, nch);
  return (int)w;
}

int dvk_alloc(void** p, size_t size) {
  // A size of 0 asks for 1 byte, so a null result always means failure.
  void* b = std::malloc(std::max<size_t>(size, 1));
  if (!b) {
    *p = nullptr;
    return 1;
  }
  {
    std::lock_guard<std::mutex> lk(g_alloc_mu);
    g_allocs.push_back(b);
  }
  *p = b;
  return 0;
}

void dvk_free(void* p) {
  {
    std::lock_guard<std::mutex> lk(g_alloc_mu);
    // Taken off the list before it is freed, so dvk_free_all cannot free it a second time.
    auto it = std::find(g_allocs.begin(), g_allocs.end(), p);
    if (it != g_allocs.end()) g_allocs.erase(it);
  }
  std::free(p);
}

void dvk_free_all() {
  std::vector<void*> all;
  {
    std::lock_guard<std::mutex> lk(g_alloc_mu);
    // The swap empties the shared list under the lock, and the freeing happens outside it; a
    // repeated call finds nothing to free.
    all.swap(g_allocs);
  }
  for (void* b : all) std::free(b);
}

void* dvk_alloc_or_die(size_t size, int site) {
  void* p = nullptr;
  if (dvk_alloc(&p, size) != 0) {
    std::fprintf(stderr, "drovik: backend failure at %d: %s\n", site, "allocation/copy failure");
    std::fflush(stderr);
    std::exit(1);
  }
  return p;
}

void dvk_logf(const char* fmt, ...) {
  if (!g_verbose) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// Null or text without digits gives 0, and parsing stops at the first other character, so "12x"
// gives 12.
int dvk_atol(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  uint32_t v = 0;  // wraps like a 32-bit accumulator, without signed overflow
  while (*p >= '0' && *p <= '9') v = v * 10u + (uint32_t)(*p++ - '0');
  if (neg) v = 0u - v;
  return (int)(int32_t)v;
}

double dvk_now_ms() {
  auto t = std::chrono::steady_clock::now().time_since_epoch();
  return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 1e6;
}
