// Helpers shared by the priming routines: the model dimensions of a parameter set, the
// cold start of a state, one priming pass, and the reduced table word.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "model/model.h"
#include "model/state.h"
#include "model/tables.h"

namespace drovik {

// Binds s to buf (laid out for tcfg) and applies the parameter set-up; both match
// counter tables start at 2.
inline void setup_bound(State& s, uint8_t* buf, int tcfg, const ModelWords& p) {
  bind_state(s, buf, tcfg, weight_sets(p), component_count(p));
  setup_state(s, p);
  for (int i = 0; i < 128; ++i) {
    s.mm1_cnt[i] = CountPair{2, 2};
    s.mm2_cnt[i] = CountPair{2, 2};
  }
}

// Initialises buf (laid out for tcfg) as a cold model and sets s up on it.
inline void cold_start(State& s, uint8_t* buf, int tcfg, const ModelWords& p) {
  init_state_buffer(buf, tcfg, weight_sets(p), component_count(p));
  setup_bound(s, buf, tcfg, p);
}

// Puts the per-stream registers back to their start values after a pass; the word
// hashes and everything learned stay.
inline void end_pass(State& s) { reset_stream(s); }

// One priming pass over d[0..n): positions count from 0 at d.
inline void prime_pass(State& s, const Tabs& t, const uint8_t* d, size_t n) {
  s.hist = const_cast<uint8_t*>(d);
  learn_range(s, t, 0, n);
  end_pass(s);
}

// Table word of the smaller model trained in reduced-table mode r (1..3).
inline int reduced_tbits(int tbits, int r) {
  const int b = tbits & 0x1F;
  if (r == 2) return b - 1;
  return (tbits & ~0x1F) | ((r == 3 ? b - 2 : b - 1) & 0x1F);
}

inline void copy_scalars(const State& s, Scalars& out) {
  for (int i = 0; i < 128; ++i) {
    out.mm1[i] = s.mm1_cnt[i];
    out.mm2[i] = s.mm2_cnt[i];
  }
  out.word = s.word;
  out.word1 = s.word1;
  out.word2 = s.word2;
}

}  // namespace drovik
