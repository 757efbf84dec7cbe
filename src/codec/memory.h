// What a codec run takes from the machine at its peak: a bound in two parts, one the
// thread count does not change and one each worker adds, for the caller's memory limit
// and for the estimates of drovik.h.
#pragma once
#include <cstdint>
#include <string>

#include "format/inner.h"

namespace drovik {

struct MemoryNeed {
  uint64_t fixed = 0;       // buffers, templates and dictionaries of the whole run
  uint64_t per_thread = 0;  // a worker's chunk state and slots
  uint64_t at(int threads) const {
    return fixed + per_thread * static_cast<uint64_t>(threads < 1 ? 1 : threads);
  }
  // The most threads, up to cap, whose need stays within limit; 0 when one does not fit.
  int threads_within(uint64_t limit, int cap) const;
};

// Decoding the inner archive whose header is h (inner_size bytes of archive held).
MemoryNeed decode_need(const InnerHeader& h, uint64_t inner_size);
// Compressing any size bytes with this chunk size (0 = automatic), prime-chunk count
// (0 = automatic) and model (1 or 2): the largest model 1 layout the encoder may choose for
// that size, or model 2's layout, which follows from the size alone.
MemoryNeed encode_need(uint64_t size, uint64_t chunk, int32_t prime_chunks, uint32_t model = 1);
// Compressing these size bytes at data: the layout the encoder chooses for them, with model
// 1's local templates of the filter when its gate lets the trial run.
MemoryNeed encode_need_of(const uint8_t* data, uint64_t size, uint64_t chunk, int32_t prime_chunks,
                          uint32_t model = 1);

// Workers a run of n chunks uses under a cap of `threads` (0 = the hardware's default).
int run_threads(int threads, uint64_t n);

// "2.1 GiB", "612 MiB", "40 KiB": a size for messages.
std::string size_text(uint64_t bytes);

// The refusal of a run over the limit, e.g. "needs about 2.1 GiB on 15 threads, over the
// memory limit of 1 GiB; 6 threads would fit" (or "...; it does not fit on one thread").
std::string over_limit(const MemoryNeed& need, int threads, uint64_t limit);

// What a run may take: the caller's memory limit and what the machine can give (each 0 when
// there is none).
struct MemoryBound {
  uint64_t caller = 0;
  uint64_t machine = 0;
};
// The bound of this call: the caller's limit, and machine_memory() read now.
MemoryBound memory_bound(uint64_t caller_limit);

// The threads a run of this need takes within bound, at most threads (the run's cap):
// fewer when the need on threads is over a bound and fewer fit, 0 when one thread does not
// fit either, with error set to what ("compression", "decompression") and the refusal.
int threads_that_fit(const MemoryNeed& need, int threads, const MemoryBound& bound,
                     const char* what, std::string& error);

}  // namespace drovik
