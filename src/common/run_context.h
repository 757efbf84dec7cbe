// What one codec run carries from its entry down to every stage: the worker-count rule,
// the memory budget of the chunk waves, the caller's tuning, the diagnostic and progress sinks, and
// the registry of its tracked allocations. Nothing here is process-wide: two runs on two threads
// each have their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cancel_poller.h"
#include "common/stop_flag.h"

namespace drovik {

using LogSink = std::function<void(const char* line)>;
using ProgressSink = std::function<void(double fraction, const char* stage)>;

// The settings of a run, fixed before it starts.
struct RunSettings {
  int cpu_threads = 12;          // worker cap; applies to the parallel loops only when set
  bool cpu_threads_set = false;  // the cap was given by the caller
  bool verbose = false;          // diagnostic lines go to log
  bool timing = false;           // priming timing lines go to log
  uint64_t wave_budget = static_cast<uint64_t>(1024) << 20;  // bytes of chunk states
  bool trial_set = false;  // trial_chunks replaces the default trial size
  int trial_chunks = 0;
  bool early_priming = false;  // templates start before the trial
  bool defer_prime = true;     // prime work the waves do not need waits for the first wave
  LogSink log;
  ProgressSink progress;
  // The caller's cancellation poll, shared by the runs of one call (the best-mode search's
  // trials): its thread is started by the run that owns the call.
  std::shared_ptr<CancelPoller> cancel;
};

// Default worker count: the processors this process may use (its affinity mask and cgroup
// quota, see machine.h), at most 24.
int hardware_threads();

// A run stopped by its cancellation poll; the call ends with DROVIK_E_CANCELLED.
struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("cancelled") {}
};

// A model-state allocation that failed; the run ends with this site's message.
struct BackendFailure : std::runtime_error {
  explicit BackendFailure(int at)
      : std::runtime_error("backend failure at " + std::to_string(at) +
                           ": allocation/copy failure"),
        site(at) {}
  int site;
};

class RunContext {
 public:
  RunContext() = default;
  explicit RunContext(RunSettings s)
      : settings(std::move(s)), stop_(settings.cancel ? settings.cancel->flag() : nullptr) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext() { free_all(); }

  RunSettings settings;

  // Workers of a parallel loop over n items: the caller's cap when given, else the
  // hardware default; never more than max(n, 1).
  int workers(size_t n) const;
  // Thread cap of the prime-chunk coders: the caller's cap when given, else the hardware.
  int thread_cap() const;
  // Thread cap of the primed-chunk coders: the cap itself when set, else its default
  // lowered to the hardware default.
  int primed_cap() const;
  // Lowers the worker cap to cap (a memory limit's fit) before the run starts a worker;
  // never raises it.
  void lower_thread_cap(int cap);

  void logf(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  // A priming timing line, written when timing is set.
  void timing_line(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));
  void progress(double fraction, const char* stage) const;
  // Throws Cancelled when the caller's poll has said stop.
  void check_cancel() const;
  bool cancelled() const { return stop_.cancelled(); }
  // The flag the run's chunk coders read: raised by cancellation or by a damaged chunk.
  StopFlag& stop() { return stop_; }
  const StopFlag& stop() const { return stop_; }

  // Tracked allocations, released together by free_all when the run ends.
  int try_alloc(void** p, size_t size);
  // Allocates or throws BackendFailure for this site.
  void* alloc(size_t size, int site);
  void free(void* p);
  void free_all();

 private:
  // The hardware default, read once: every stage of the run sizes itself from one count.
  const int default_threads_ = hardware_threads();
  mutable std::mutex progress_mu_;
  mutable std::mutex log_mu_;  // one line at a time, whichever thread writes it
  StopFlag stop_;
  std::vector<void*> allocs_;
  std::mutex alloc_mu_;
};

// Diagnostic lines of a pure step, handed to the run's log by its caller.
using Notes = std::vector<std::string>;
// Appends one formatted line to notes (nothing when notes is null).
void add_note(Notes* notes, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace drovik
