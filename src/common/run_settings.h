// Everything a caller decides about a codec run, each knob once: made from the public
// parameters at the start of a call, copied into every run of that call, and read by the
// stages through RunContext::settings. It never changes while a run codes; what a run
// decides for itself (a memory fit's lower thread cap) lives in its RunContext.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/cancel_poller.h"

namespace drovik {

using LogSink = std::function<void(const char* line)>;
using ProgressSink = std::function<void(double fraction, const char* stage)>;

// What an archive is coded with, and which archives are decoded.
struct CodingSettings {
  uint32_t model = 1;         // the model generation compression codes with: 1 (DVKB), 2 (DVKC)
  uint64_t chunk = 0;         // chunk size, 0 = automatic
  int32_t prime_chunks = 0;   // prime pool, 0 = automatic
  bool best = false;          // search the encoder's freedoms for the smallest archive
  uint32_t backend = 0;       // 0 auto, 1 GPU required, 2 CPU
  bool force_legacy = false;  // decode legacy GPU-coded archives on the CPU all the same
};

// What the run may take of the machine.
struct ResourceSettings {
  std::optional<int> threads;  // worker cap; unset, the processors at hand decide
  uint64_t memory_limit = 0;   // bytes, 0 = no limit
  // Bytes of chunk states a wave holds; unset, the generation's own budget.
  std::optional<uint64_t> wave_budget;
};

// How the work is ordered; none of it changes a byte except trial_chunks.
struct TuningSettings {
  bool early_priming = false;  // templates start before the E8/E9 trial
  // Prime work the waves do not need waits until after the first wave; switching it off
  // must not change a byte, which the tests check.
  bool defer_prime = true;
  bool timing = false;  // priming timing lines go to the log sink
  // Chunks the E8/E9 trial codes instead of the default count; negative: every prime1 chunk.
  std::optional<int> trial_chunks;
  // Runs that overlap (members decoded one beside the next): a run tells rest_begins once
  // its templates are made and its rest chunks begin, so that the next run's prime stage
  // runs beside them; their wave workers share the cores through seats, one taken before
  // each chunk (false: the run stops as cancelled) and left after it with its chunk state
  // freed, so that the states held stay one per seat.
  std::function<void()> rest_begins;
  std::function<bool()> take_seat;
  std::function<void()> leave_seat;
};

// Where the run tells what it does.
struct SinkSettings {
  bool verbose = false;  // diagnostic lines go to log
  LogSink log;
  ProgressSink progress;
};

struct RunSettings {
  CodingSettings coding;
  ResourceSettings resources;
  TuningSettings tuning;
  SinkSettings sinks;
  // The caller's cancellation poll, shared by the runs of one call (its members, the
  // best-mode search's trials): its thread runs while one of them codes.
  std::shared_ptr<CancelPoller> cancel;
};

}  // namespace drovik
