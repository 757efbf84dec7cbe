// Execution resources shared by the codec driver and the priming stages: process-wide
// settings, worker threads, wave width, tracked allocations, diagnostics.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

using DvkProgress = std::function<void(double, const char*)>;

extern int g_cpu_threads;       // worker-thread cap (12 until a run sets it)
extern bool g_cpu_threads_set;  // the cap was given by the user
extern bool g_verbose;          // dvk_logf prints
extern bool g_use_gpu;          // never true in this build
extern DvkProgress g_progress;  // progress callback of the current run
extern std::vector<void*> g_allocs;
extern std::mutex g_alloc_mu;

// Default worker count from the hardware: 4 when unknown, at most 24.
int dvk_threads();
// Worker count of a parallel loop over n items under the current settings.
int dvk_workers(size_t n);
// Calls fn(i) for i in 0..n-1 on worker threads handing out items one at a time.
void dvk_cpu_parallel(size_t n, const std::function<void(size_t)>& fn);
// Number of chunk states held at once (DVK_CPU_WAVE_MB budget, default 1024 MiB).
int wave_cap(uint64_t state_bytes, int nch);

// Tracked allocations, released together by dvk_free_all at the end of a run.
int dvk_alloc(void** p, size_t size);
void dvk_free(void* p);
void dvk_free_all();
// Allocates or ends the process with the backend-failure message for this site.
void* dvk_alloc_or_die(size_t size, int site);

void dvk_logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int dvk_atol(const char* text);
// Steady clock in milliseconds.
double dvk_now_ms();
