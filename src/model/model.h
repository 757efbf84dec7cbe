// Per-byte model: contexts, bit prediction and update, byte-boundary update.
#pragma once
#include <cstdint>
#include "model/state.h"
#include "model/tables.h"

namespace dvk {

// One context hash per component slot (ctx[0..19]); o2 receives the order-2 hash and
// s.o3_hash the order-3 hash.
void base_contexts(State& s, int pos, uint32_t* ctx, uint32_t& o2);

// Finishes byte c at pos: next-byte tables, word/column/line state, rolling hash,
// match continuation and the match finder.
int byte_done(State& s, uint8_t c, int pos, uint32_t o2, uint32_t o3);

// Prefetches what byte_done and the next byte's base_contexts will read (match-finder
// entries, next-byte table entries) for both bytes that the partial byte c0 (7 bits known,
// 128..255) can still become. Changes nothing.
void prefetch_byte_end(const State& s, int pos, uint32_t c0);

// Codes (dir 0), decodes (dir 1) or only learns from (other dir) one byte.
template <int NM>
uint8_t process_byte_impl(State& s, const Tabs& t, int pos, int dir, uint8_t byte, uint32_t& x1,
                          uint32_t& x2, uint32_t& x, uint8_t* out, uint64_t out_cap,
                          uint64_t& out_pos, const uint8_t* in, uint64_t in_len, uint64_t& in_pos);

extern template uint8_t process_byte_impl<18>(State&, const Tabs&, int, int, uint8_t, uint32_t&,
                                              uint32_t&, uint32_t&, uint8_t*, uint64_t, uint64_t&,
                                              const uint8_t*, uint64_t, uint64_t&);
extern template uint8_t process_byte_impl<19>(State&, const Tabs&, int, int, uint8_t, uint32_t&,
                                              uint32_t&, uint32_t&, uint8_t*, uint64_t, uint64_t&,
                                              const uint8_t*, uint64_t, uint64_t&);
extern template uint8_t process_byte_impl<20>(State&, const Tabs&, int, int, uint8_t, uint32_t&,
                                              uint32_t&, uint32_t&, uint8_t*, uint64_t, uint64_t&,
                                              const uint8_t*, uint64_t, uint64_t&);

// Dispatches to the instance for s.nm (18, 19 or 20).
uint8_t process_byte(State& s, const Tabs& t, int pos, int dir, uint8_t byte, uint32_t& x1,
                     uint32_t& x2, uint32_t& x, uint8_t* out, uint64_t out_cap, uint64_t& out_pos,
                     const uint8_t* in, uint64_t in_len, uint64_t& in_pos);

// Codes a whole stream of len bytes at s.hist with a fresh coder: dir 0 encodes into out
// (returns the full coded size including the 4-byte flush, even past out_cap), dir 1 decodes
// from in/in_len into s.hist, dir 2 only learns (returns 0).
uint64_t code_stream(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out, uint64_t out_cap,
                     const uint8_t* in, uint64_t in_len);

}  // namespace dvk
