// The memory bound of a codec run (see memory.h).
#include "codec/memory.h"

#include <algorithm>
#include <cstdio>

#include "codec/e8e9.h"
#include "codec/params.h"
#include "common/machine.h"
#include "common/run_context.h"
#include "model/configs.h"
#include "model/state.h"
#include "prime/prime.h"

namespace drovik {

namespace {

constexpr uint64_t MIB = uint64_t(1) << 20;
// Code, tables, thread stacks and allocator slack of one run, whatever its size.
constexpr uint64_t RUN_BASE = 48 * MIB;
// The huge-page alignment every state buffer takes on top of its bytes.
constexpr uint64_t STATE_ALIGN = 2 * MIB;
// Largest automatic prime pool, in chunks (the prose rule takes 72).
constexpr uint64_t AUTO_POOL_CHUNKS = 128;
// Most data one dictionary segment spans (the segment rule: 32 MiB, at least 256 chunks).
uint64_t segment_bytes(uint64_t chunk) { return std::max<uint64_t>(32 * MIB, 256 * chunk); }

// A dictionary of len bytes with its index: two heads of 2^21 entries and four links
// per byte, four bytes each.
uint64_t dict_bytes(uint64_t len) { return len * 17 + 16 * MIB; }

// Slots of n chunks of chunk bytes, each of the encoder's bound.
uint64_t slot_bytes(uint64_t S, uint64_t chunk) {
  const uint64_t n = chunk_count_for(S, chunk);
  return n * chunk_bound(static_cast<uint32_t>(chunk));
}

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
  // Without segments the kernel dictionary is the pool alone.
  const uint64_t span = h.segment_span() ? uint64_t(h.segment_span()) * chunk : 0;
  const uint64_t dict = pool + std::min<uint64_t>(span, S);
  MemoryNeed need;
  need.per_thread = state + 2 * bound + MIB;
  // The two templates and their trainers, the local templates; the output, the member's
  // copy on its way out and the archive; the prime payload slots and chunk words; the
  // kernel and prime dictionaries with the pool's samples and rebuild copies.
  need.fixed = (4 + L) * state + 3 * S + inner_size + n * (bound + 16) + 2 * dict_bytes(dict) +
               4 * pool + RUN_BASE;
  return need;
}

namespace {

// What a compression's memory follows from: its size, one state's bytes, the local
// templates, the chunk slots, the prime pool and the dictionary's bytes, the largest slot.
struct EncodeShape {
  uint64_t S = 0, state = 0, L = 0, slots = 0, pool = 0, dict = 0, bound = 0;
  bool segments = false;  // dictionaries built ahead, segment by segment
};

MemoryNeed encode_need_from(const EncodeShape& e) {
  MemoryNeed need;
  const uint64_t state = e.state + STATE_ALIGN;
  need.per_thread = state + 2 * e.bound + MIB;
  // The templates (main, prime2, the trial's and the local ones); the working copy and the
  // filtered one, the chunk slots (twice during the filter trial), the inner archive and
  // its copies on the way out; the kernel dictionary, the prime one and the segment
  // dictionaries built ahead, with the pool's samples.
  const uint64_t dicts = e.segments ? 5 : 2;
  need.fixed = (4 + e.L) * state + 2 * e.S + 4 * e.slots + dicts * dict_bytes(e.dict) + 4 * e.pool +
               RUN_BASE;
  return need;
}

// Model 2's shape for S bytes whatever they are (model2_params' largest choice); it has
// no local templates.
EncodeShape model2_shape(uint64_t S, uint64_t chunk, int32_t prime_chunks) {
  const ChosenParams p = model2_params(nullptr, S, chunk, prime_chunks);
  EncodeShape e;
  e.S = S;
  e.state = chunk_state_bytes(p.words);
  e.slots = p.n * chunk_bound(static_cast<uint32_t>(p.chunk));
  e.pool = std::min<uint64_t>(S, uint64_t(std::max(p.prime_chunks, 0)) * p.chunk);
  e.segments = p.seg_span != 0;
  e.dict = e.pool + (e.segments ? std::min<uint64_t>(uint64_t(p.seg_span) * p.chunk, S) : 0);
  e.bound = chunk_bound(static_cast<uint32_t>(p.chunk));
  return e;
}

}  // namespace

MemoryNeed encode_need(uint64_t S, uint64_t chunk, int32_t prime_chunks, uint32_t model) {
  if (model == 2) return encode_need_from(model2_shape(S, chunk, prime_chunks));
  // The largest state any row of the choice codes with, and the most local templates an
  // accepted filter trial gives (8 or 16).
  EncodeShape e;
  e.S = S;
  e.L = 16;
  for (const EncoderConfig& c : ENCODER_CONFIGS)
    if (c.chosen) e.state = std::max(e.state, state_bytes(c.words));
  // An automatic chunk is 4 KiB .. 64 KiB: the smallest gives the most slot overhead, the
  // largest the largest pool.
  const uint64_t small = chunk ? chunk : 4096, large = chunk ? chunk : 65536;
  e.slots = slot_bytes(S, small);
  const uint64_t pool_chunks = prime_chunks > 0 ? uint64_t(prime_chunks) : AUTO_POOL_CHUNKS;
  e.pool = std::min<uint64_t>(S, pool_chunks * large);
  // Segments start past one segment's worth of chunks of the smallest chunk size.
  e.segments = S > std::min(segment_bytes(small), segment_bytes(4096));
  e.dict = e.pool + (e.segments ? std::min<uint64_t>(segment_bytes(large), S) : 0);
  e.bound = chunk_bound(static_cast<uint32_t>(large));
  return encode_need_from(e);
}

MemoryNeed encode_need_of(const uint8_t* data, uint64_t S, uint64_t chunk, int32_t prime_chunks,
                          uint32_t model) {
  if (model == 2) return encode_need_from(model2_shape(S, chunk, prime_chunks));
  const ChosenParams p = auto_params(data, S, chunk, prime_chunks, nullptr);
  const bool trial = S > 0 && e8e9_gate(data, S).pass;
  EncodeShape e;
  e.S = S;
  e.state = state_bytes(p.words);
  // An accepted trial takes 8 or 16 local templates, and a pool of up to 56 chunks.
  e.L = trial ? 16 : static_cast<uint64_t>(p.words.local_templates());
  e.slots = p.n * chunk_bound(static_cast<uint32_t>(p.chunk));
  const uint64_t pool_chunks =
      std::max<uint64_t>(uint64_t(std::max(p.prime_chunks, 0)), trial ? 56 : 0);
  e.pool = std::min<uint64_t>(S, pool_chunks * p.chunk);
  e.segments = p.seg_span != 0;
  const uint64_t seg = e.segments ? uint64_t(p.seg_span) * p.chunk : 0;
  e.dict = e.pool + std::min<uint64_t>(seg, S);
  e.bound = chunk_bound(static_cast<uint32_t>(p.chunk));
  return encode_need_from(e);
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
