// The memory bound of a codec run (see memory.h).
#include "codec/memory.h"

#include <algorithm>
#include <cstdio>

#include "codec/e8e9.h"
#include "common/machine.h"
#include "common/run_context.h"
#include "model/generation.h"
#include "model/stream_state.h"
#include "prime/prime.h"

namespace drovik {

namespace {

constexpr uint64_t MIB = uint64_t(1) << 20;
// Code, tables, thread stacks and allocator slack of one run, whatever its size.
constexpr uint64_t RUN_BASE = 48 * MIB;
// The huge-page alignment every state buffer takes on top of its bytes.
constexpr uint64_t STATE_ALIGN = 2 * MIB;
// A dictionary of len bytes with its index: two heads of 2^21 entries and four links
// per byte, four bytes each.
uint64_t dict_bytes(uint64_t len) { return len * 17 + 16 * MIB; }

}  // namespace

int MemoryNeed::threads_within(uint64_t limit, int cap) const {
  if (at(1) > limit) return 0;
  const uint64_t more = per_thread ? (limit - at(1)) / per_thread : uint64_t(cap);
  return static_cast<int>(std::min<uint64_t>(1 + more, static_cast<uint64_t>(std::max(cap, 1))));
}

int run_threads(int threads, uint64_t n) {
  const int cap = threads >= 1 ? threads : hardware_threads();
  return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(cap), std::max<uint64_t>(n, 1)));
}

MemoryNeed decode_need(const InnerHeader& h, uint64_t inner_size) {
  const ModelWords m = h.words.model_copy();
  const uint64_t state = chunk_state_bytes(m) + STATE_ALIGN;
  const uint64_t S = h.orig_size, chunk = std::max<uint64_t>(h.chunk_size, 1);
  const uint64_t n = h.chunk_count, bound = chunk_bound(h.chunk_size);
  const uint64_t L = static_cast<uint64_t>(template_recipe(m).local_templates);
  const uint64_t pool = std::min<uint64_t>(S, uint64_t(h.prime_chunks) * chunk);
  // Without segments the rest chunks' dictionary is the pool alone.
  const uint64_t span = h.segment_span() ? uint64_t(h.segment_span()) * chunk : 0;
  const uint64_t dict = pool + std::min<uint64_t>(span, S);
  MemoryNeed need;
  need.per_thread = state + 2 * bound + MIB;
  // The two templates and their trainers, the local templates; the output, the member's
  // copy on its way out and the archive; the prime payload slots and chunk words; the
  // rest and prime dictionaries with the pool's samples and rebuild copies.
  need.fixed = (4 + L) * state + 3 * S + inner_size + n * (bound + 16) + 2 * dict_bytes(dict) +
               4 * pool + RUN_BASE;
  return need;
}

namespace {

MemoryNeed encode_need_from(const EncodeShape& e) {
  MemoryNeed need;
  const uint64_t state = e.state + STATE_ALIGN;
  need.per_thread = state + 2 * e.bound + MIB;
  // The templates (main, prime2, the trial's and the local ones); the working copy and the
  // filtered one, the chunk slots (twice during the filter trial), the inner archive and
  // its copies on the way out; the rest chunks' dictionary, the prime one and the segment
  // dictionaries built ahead, with the pool's samples.
  const uint64_t dicts = e.segments ? 5 : 2;
  need.fixed = (4 + e.L) * state + 2 * e.S + 4 * e.slots + dicts * dict_bytes(e.dict) + 4 * e.pool +
               RUN_BASE;
  return need;
}

}  // namespace

MemoryNeed encode_need(uint64_t S, uint64_t chunk, int32_t prime_chunks, uint32_t model) {
  return encode_need_from(model_numbered(model).largest_shape(S, chunk, prime_chunks));
}

MemoryNeed encode_need_of(const uint8_t* data, uint64_t S, uint64_t chunk, int32_t prime_chunks,
                          uint32_t model) {
  const ModelGeneration& gen = model_numbered(model);
  // Only a filter that changes the layout makes the gate worth reading.
  const bool trial = gen.filter_trial.taken && S > 0 && e8e9_gate(data, S).pass;
  return encode_need_from(gen.shape_of(data, S, chunk, prime_chunks, trial));
}

std::string size_text(uint64_t bytes) {
  char buf[32];
  const double b = static_cast<double>(bytes);
  if (bytes >= (uint64_t(1) << 30))
    std::snprintf(buf, sizeof buf, "%.1f GiB", b / double(uint64_t(1) << 30));
  else if (bytes >= MIB)
    std::snprintf(buf, sizeof buf, "%.0f MiB", b / double(MIB));
  else
    std::snprintf(buf, sizeof buf, "%.0f KiB", b / 1024.0);
  return buf;
}

namespace {

// over_limit's message with the name of the bound ("the memory limit of 1 GiB").
std::string over_bound(const MemoryNeed& need, int threads, const std::string& bound,
                       uint64_t limit) {
  const int fit = need.threads_within(limit, threads);
  std::string s = "needs about " + size_text(need.at(threads)) + " on " + std::to_string(threads) +
                  (threads == 1 ? " thread" : " threads") + ", over " + bound;
  if (fit == 0) return s + "; it does not fit on one thread";
  return s + "; " + std::to_string(fit) + (fit == 1 ? " thread" : " threads") + " would fit";
}

}  // namespace

std::string over_limit(const MemoryNeed& need, int threads, uint64_t limit) {
  return over_bound(need, threads, "the memory limit of " + size_text(limit), limit);
}

MemoryBound memory_bound(uint64_t caller_limit) {
  MemoryBound b;
  b.caller = caller_limit;
  b.machine = machine_memory();
  return b;
}

int threads_that_fit(const MemoryNeed& need, int threads, const MemoryBound& bound,
                     const char* what, std::string& error) {
  threads = std::max(threads, 1);
  const bool by_caller = bound.caller != 0 && (bound.machine == 0 || bound.caller <= bound.machine);
  const uint64_t limit = by_caller ? bound.caller : bound.machine;
  if (limit == 0 || need.at(threads) <= limit) return threads;
  const int fit = need.threads_within(limit, threads);
  if (fit == 0)
    error =
        std::string(what) + " " +
        (by_caller ? over_limit(need, threads, limit)
                   : over_bound(need, threads,
                                "the " + size_text(limit) + " this process can be given", limit));
  return fit;
}

}  // namespace drovik
