// Model parameters and tables shared by the priming tests: two accepted configurations
// (18 and 20 components), the run tables, views into a state buffer, and an indexed
// dictionary for the primed coders.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>
#include "model/gen1/state.h"
#include "model/tables.h"
#include "prime/prime.h"

using namespace drovik;

// The model's parameter record, plus the variations the tests need.
struct Params : drovik::Model1Words {
  // The same parameters with the reduced-table mode r in the kernel word.
  Params reduced(int r) const {
    Params p = *this;
    p.set_reduced_tables(r);
    return p;
  }
};

// Variant 57 (18 components, 1024 mixer sets) with small tables, two training passes and
// the per-component estimators switched on (flags bit 0).
inline Params params57() {
  return Params{{14, 2 | (7 << 18) | (4 << 21) | (2 << 24), 1 | (14 << 5),
                 (57u << 24) | 0x3FFFFu | (1u << 22), 0.0024f}};
}
// Variant 221 (family 76: 20 components, 4096 mixer sets) as the codec sets it up for
// text, with smaller tables and extra table bits on two components.
inline Params params221() {
  return Params{{13 | (1 << 8) | (1 << 6), 3 | (231 << 8) | (2 << 18) | (5 << 24), 4 | (18 << 5),
                 (221u << 24) | (0x3FFFFu & ~0x4005u) | 0x40000u, 0.0048f}};
}

inline const drovik::Tabs& test_tabs() {
  static uint32_t ph[256];
  static const drovik::Tabs t = [] {
    drovik::fill_partial_hashes(ph);
    drovik::Tabs x;
    x.stretch = drovik::DVK_STRETCH;
    x.ph = ph;
    x.squash = drovik::DVK_SQUASH;
    x.arith = 2;
    return x;
  }();
  return t;
}

// Byte offset of a pointer into a state buffer bound at buf.
inline size_t offset_in(const std::vector<uint8_t>& buf, const void* p) {
  return static_cast<const uint8_t*>(p) - buf.data();
}

// A copy of a state buffer with both match-counter tables zeroed (chunks load those from
// the scalars, so some equivalences hold everywhere else).
inline std::vector<uint8_t> without_match_counts(std::vector<uint8_t> buf, const Params& p) {
  drovik::State s;
  drovik::bind_state(s, buf.data(), p.tbits, weight_sets(p), component_count(p));
  std::memset(s.mm1_cnt, 0, 512);
  std::memset(s.mm2_cnt, 0, 512);
  return buf;
}

inline bool same_scalars(const drovik::Scalars& a, const drovik::Scalars& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Dictionary bytes with their 21-bit index, as the codec hands them to the primed coders.
struct IndexedDict {
  std::vector<uint8_t> bytes;
  std::vector<int> h4, h8, p4, p8, o4, o8;
  void index() {
    drovik::build_dict_index(bytes.data(), bytes.size(), 21, h4, h8, p4, p8, &o4, &o8);
  }
  drovik::DictView view() const {
    drovik::DictView v;
    v.bytes = bytes.data();
    v.len = static_cast<int>(bytes.size());
    const std::vector<int>* t[6] = {&h4, &h8, &p4, &p8, &o4, &o8};
    for (int i = 0; i < 6; ++i) v.idx[i] = t[i]->data();
    v.index_mask = 0x1FFFFF;
    return v;
  }
};
