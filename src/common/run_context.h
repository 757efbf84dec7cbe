// What one codec run carries from its entry down to every stage: the caller's settings, the
// worker-count rule, the diagnostic and progress sinks, and the registry of its tracked
// allocations. Nothing here is process-wide: two runs on two threads each have their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "common/stop_flag.h"

namespace drovik {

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

  // Fixed for the run: what the run itself decides is kept beside it.
  const RunSettings settings{};

  // Workers of a parallel loop over n items: the cap when set, else the hardware default;
  // never more than max(n, 1).
  int workers(size_t n) const;
  // Thread cap of the prime-chunk coders: the cap when set, else the hardware.
  int thread_cap() const;
  // True once the run has a cap: the caller's, or a memory fit's.
  bool thread_cap_set() const { return cap_.has_value(); }
  // Thread cap of the primed-chunk coders: the cap itself when set, else the primed
  // default (12) lowered to the hardware default.
  int primed_cap() const;
  // Lowers the worker cap to cap (a memory limit's fit) before the run starts a worker;
  // never raises it.
  void lower_thread_cap(int cap);
  // Lowers the primed default to cap while the run has no cap of its own.
  void lower_primed_default(int cap);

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
  // The cap in force: the caller's, lowered by a memory fit.
  std::optional<int> cap_ = settings.resources.threads;
  int primed_default_ = 12;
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
