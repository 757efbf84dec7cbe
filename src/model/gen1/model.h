// Per-byte model: contexts, bit prediction and update, byte-boundary update.
#pragma once
#include <cstdint>
#include "model/coder_watch.h"
#include "model/gen1/state.h"
#include "model/tables.h"

namespace drovik {

// One context hash per component slot (ctx[0..19]); o2 receives the order-2 hash and
// s.o3_hash the order-3 hash.
void base_contexts(State& s, int pos, uint32_t* ctx, uint32_t& o2);

// Finishes byte c at pos: next-byte tables, word and column state, rolling hash, match
// continuation and the match finder.
void byte_done(State& s, uint8_t c, int pos, uint32_t o2, uint32_t o3);

// Prefetches what byte_done and the next byte's base_contexts will read (match-finder
// entries, next-byte table entries) when byte pos turns out to be c. Changes nothing.
void prefetch_byte_end(const State& s, int pos, uint32_t c);

// Codes a whole stream of len bytes at s.hist with a fresh coder: dir 0 encodes into out
// (returns the full coded size including the 4-byte flush, even past out_cap), dir 1 decodes
// from in/in_len into s.hist, dir 2 only learns (returns 0). A watch, when given, may end
// the stream early (coding or decoding) and says why.
uint64_t code_stream(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out, uint64_t out_cap,
                     const uint8_t* in, uint64_t in_len, CoderWatch* watch = nullptr);

// Update-only model steps for positions [from, to) of s.hist (priming).
void learn_range(State& s, const Tabs& t, uint64_t from, uint64_t to);

// The element-wise updates of the bit step in their scalar or their vector form (the
// vector form is the scalar one where the machine has no vector unit). Both give the same
// bits; code_stream uses the vector form, tests compare the two.
enum class StepForm { kScalar, kVector };
uint64_t code_stream_form(StepForm form, State& s, const Tabs& t, int dir, uint64_t len,
                          uint8_t* out, uint64_t out_cap, const uint8_t* in, uint64_t in_len,
                          CoderWatch* watch = nullptr);

}  // namespace drovik
