// Bit prediction and update: one byte through the NM components, the mixer,
// the secondary estimators and the arithmetic coder.
//
// The step of one bit is a serial chain (slot loads, probabilities, the mixer sum in
// component order, squash, final estimator, coder) and work that only needs the bit once
// it is known (counter, estimator and weight updates, the next bit's slot loads and
// prefetches). The code keeps the chain short and leaves everything else to the lanes of
// step_lanes.h or to independent instructions the processor runs alongside.
#include <cstring>

#include "model/gen1/coder.h"
#include "model/gen1/model.h"
#include "model/gen1/step_lanes.h"

namespace drovik {

namespace {

// Classes of match 1's length and of the column for the mixer context.
inline int len_class4(int L) { return L <= 0 ? 0 : L <= 7 ? 1 : L <= 23 ? 2 : 3; }
inline int len_class8(int L) {
  if (L <= 3) return L < 0 ? 0 : L;
  if (L <= 5) return 4;
  if (L <= 9) return 5;
  if (L <= 17) return 6;
  return 7;
}
inline uint32_t col_class_wide(int col) { return col <= 3 ? 0 : col <= 15 ? 1 : col <= 63 ? 2 : 3; }
inline uint32_t col_class_narrow(int col) {
  return col <= 1 ? 0 : col <= 7 ? 1 : col <= 31 ? 2 : 3;
}

// Index of the mixer weight set from the byte's history, the column and the matches. Only
// the mixer modes of the variants the configuration check admits are here.
inline uint32_t mixer_context(const State& s, uint32_t c1) {
  const uint32_t f = static_cast<uint32_t>(len_class4(s.m1.len)),
                 o = static_cast<uint32_t>(len_class8(s.m1.len));
  const uint32_t wnz = s.word != 0, l2 = s.m2.len > 0;
  const int col = s.col;
  switch (s.mixer_mode) {
    case 9:
      return col_class_narrow(col) << 8 | f << 10 | c1;
    case 16:
      return o << 7 | (c1 >> 2) << 1 | l2;
    case 18:
      return col_class_wide(col) << 7 | o << 9 | c1 >> 1;
    case 27:
      return f << 10 | col_class_wide(col) << 8 | (c1 >> 1) << 1 | wnz;
    default:  // mode 0
      return f << 8 | c1;
  }
}

// Counter cell of a match model for its length and distance, per match mode.
inline uint32_t match_cell(const State& s, const MatchSlot& m, int pos) {
  const int far = 0x7FFFFFFF;
  const int L = m.len, P = m.ptr;
  int64_t d;
  if (m.in_dict)
    d = s.dict_len > 0x400000 ? static_cast<int64_t>(s.dict_len) + pos - P : far;
  else
    d = static_cast<int64_t>(pos) - P;
  int Lc = L < 31 ? L : 31;
  if (Lc < 0) Lc = 0;
  switch (s.match_mode) {
    case 1: {
      int d4 = d <= 8 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : 3;
      return static_cast<uint32_t>(Lc * 4 + d4);
    }
    case 2: {
      int b = L <= 4    ? 0
              : L <= 7  ? 6 * L - 24
              : L <= 9  ? 24
              : L <= 11 ? 30
              : L <= 15 ? 36
              : L <= 23 ? 42
                        : 48;
      int d6 = d <= 4 ? 0 : d <= 16 ? 1 : d <= 64 ? 2 : d <= 256 ? 3 : d <= 1024 ? 4 : 5;
      return static_cast<uint32_t>(b + d6);
    }
    default:
      return static_cast<uint32_t>(Lc);
  }
}

// The 16-bit pair rule for an observed outcome y (0 or 1); both halvings are rare, so the
// common path has no branch on y.
inline void pair_update(CountPair& c, uint32_t y) {
  uint32_t n0 = c.n0, n1 = c.n1;
  const uint32_t a = y ? n1 : n0;
  if (__builtin_expect(a > 59999, 0)) {
    c.n0 = static_cast<uint16_t>((n0 + 1) >> 1);
    c.n1 = static_cast<uint16_t>((n1 + 1) >> 1);
    return;
  }
  n1 += y;
  n0 += y ^ 1u;
  if (__builtin_expect(n0 + n1 > 2047, 0)) {
    n0 = (n0 + 1) >> 1;
    n1 = (n1 + 1) >> 1;
  }
  c.n0 = static_cast<uint16_t>(n0);
  c.n1 = static_cast<uint16_t>(n1);
}

// Count-pair probability of every 16-bit slot value (byte-counter form), per arithmetic mode,
// already limited to the stretch table's range 64..4032: one lookup in place of a division
// and two comparisons. The limit leaves the estimator bucket (p >> 7, at most 31) unchanged.
struct Prob8Tables {
  int16_t p[3][65536];
  Prob8Tables() {
    for (int a = 0; a < 3; a++)
      for (uint32_t sl = 0; sl < 65536; sl++) {
        int v = cp_prob8(sl & 0xFF, sl >> 8, a);
        p[a][sl] = static_cast<int16_t>(v < 64 ? 64 : (v > 4032 ? 4032 : v));
      }
  }
};
inline const int16_t* prob8_table(int arith) {
  static const Prob8Tables t;
  return t.p[arith < 0 || arith > 2 ? 2 : arith];
}

// Counter component n (0..NM-3) is component k: the match models 12 and 17 are skipped.
constexpr int counter_k(int n) { return n < 12 ? n : (n < 16 ? n + 1 : n + 2); }

// Squash without data-dependent branches in the portable and table modes: the clamped
// argument gives the same index for every x in [-12, 12], the ends are selected after.
inline int squash_bits(float x, int arith, const int16_t* table) {
  if (arith == 0) return squash_p(x, 0, table);
  const float xc = x > 12.0f ? 12.0f : (x < -12.0f ? -12.0f : x);
  int p = table[static_cast<int>(xc * 1024.0f) + 12288];
  p = x > 12.0f ? 4095 : p;
  return x < -12.0f ? 0 : p;
}

// What the parameter words fix for a whole stream: the dense list of counter components
// and the tables of the run. A slot is addressed as base[j], j = off + hashed index, off the
// component's table start. A non-participant always uses slot 0 of its own table, which
// nothing else reads: it is set to zero here and every update writes it back as zero, so
// the step needs no per-component test.
template <int NM>
struct StreamSetup {
  static constexpr int NC = NM - 2;  // hashed counter components
  uint16_t* base;
  alignas(16) uint32_t off[kIndexLanes] = {};
  alignas(16) uint32_t msk[kIndexLanes] = {};
  alignas(16) uint16_t keep[kSlotLanes] = {};
  uint32_t active;       // bit k: component k takes part
  bool comp_estimators;  // secondary estimators between the components and the mixer
  int final_weight, arith;
  float learning_rate;
  const float* stretch;
  const uint32_t* ph;
  const int16_t* prob8;
  const int16_t* squash;

  StreamSetup(State& s, const Tabs& t) {
    active = s.component_mask;
    if (NM > 18) active |= 1u << 18;
    if (NM > 19) active |= 1u << 19;
    base = s.cm_tab[0];  // the tables lie in component order in one buffer
    for (int n = 0; n < NC; n++) {
      const int k = counter_k(n);
      const bool on = (active >> k) & 1;
      off[n] = static_cast<uint32_t>(s.cm_tab[k] - base);
      msk[n] = on ? s.cm_mask[k] : 0;
      keep[n] = on ? 0xFFFF : 0;
      if (!on) s.cm_tab[k][0] = 0;
    }
    comp_estimators = s.component_estimators;
    final_weight = s.final_weight;
    arith = t.arith;
    learning_rate = s.learning_rate;
    stretch = t.stretch;
    ph = t.ph;
    prob8 = prob8_table(arith);
    squash = arith == 1 ? squash_table() : t.squash;
  }
};

// One match model over a byte: on or off, its predicted byte and its counter cell, all fixed
// when the byte starts.
struct MatchInput {
  bool on;
  uint32_t byte;
  CountPair* cell;
};

// A match model takes part when its component is on and its pointer has a byte to predict.
[[gnu::always_inline]] inline MatchInput match_input(const State& s, const MatchSlot& m,
                                                     CountPair* cells, bool component_on, int pos) {
  MatchInput in{false, 0, cells + match_cell(s, m, pos)};
  if (component_on && m.len > 0 && m.ptr >= 0 && m.ptr < (m.in_dict ? s.dict_len : pos)) {
    in.on = true;
    in.byte = (m.in_dict ? s.dict : s.hist)[m.ptr];
  }
  return in;
}

// Probability of a one for bit i; 2048 (no opinion) when the model is off.
[[gnu::always_inline]] inline int match_prob(const MatchInput& in, int i, int arith) {
  if (!in.on) return 2048;
  const int pc = cp_prob16(in.cell->n0, in.cell->n1, arith);
  return (in.byte >> i) & 1 ? pc : 4096 - pc;
}

// Bit i turned out y: the cell counts a hit or a miss, and a miss ends the match.
[[gnu::always_inline]] inline void match_update(MatchInput& in, MatchSlot& m, int i, uint32_t y) {
  if (!in.on) return;
  const uint32_t hit = ((in.byte >> i) & 1) == y;
  pair_update(*in.cell, hit);
  if (!hit) {
    m.clear();
    in.on = false;
  }
}

// Prefetch distance in bits when the byte is known: one bit leaves the loads waiting on
// memory, three and four measure best.
constexpr int kKnownAhead = 3;

// The arrays of one byte's step. They live apart from ByteStep's registers so that the
// compiler keeps those in machine registers (an aggregate indexed at run time stays in
// memory as a whole).
template <int DIR>
struct ByteArrays {
  alignas(16) uint32_t cx[kIndexLanes] = {};  // context hash of each counter component
  // Slot indexes: the eight bits' sets when the byte is known, else this bit's and both
  // candidates of the next, in three buffers that trade places as the bits arrive.
  alignas(16) uint32_t ibuf[DIR == 1 ? 3 : 8][kIndexLanes];
  alignas(16) uint16_t sv[kSlotLanes] = {};  // slot values of this bit
  alignas(16) uint16_t nv[kSlotLanes];       // the same after the bit
  alignas(16) float st[kMixLanes] = {};      // mixer inputs
  alignas(16) float w[kMixLanes] = {};       // the byte's weight set
  int p[20];                                 // component probabilities (estimator path)
  int q[20] = {};                            // their estimator buckets
};

// One byte through the model: the constructor sets up the byte (contexts, weight set,
// matches, the first bit's slots), then per bit predict_bit, the coder, update_bit and
// next_slots, and finish hands the byte to byte_done.
template <int NM, int DIR, class Lanes>
struct ByteStep {
  static constexpr int NC = NM - 2;
  State& s;
  const StreamSetup<NM>& K;
  ByteArrays<DIR>& a;
  const int pos;
  uint32_t o2hash = 0;
  uint32_t c0 = 1;   // the bits seen so far behind a leading one
  uint32_t* now;     // slot indexes of this bit
  uint32_t* after0;  // (byte unknown) ... of the next bit after a zero
  uint32_t* after1;  // (byte unknown) ... of the next bit after a one
  float* wset;
  CountPair* final_row;             // final estimator cells of the mixer context
  CountPair* comp_row;              // component estimator cells of the last byte's high nibble
  CountPair* final_cell = nullptr;  // final estimator cell of this bit (none at weight 0)
  MatchInput m1, m2;
  int pm = 0;  // this bit's probability of a one

  [[gnu::always_inline]] ByteStep(State& st, const StreamSetup<NM>& k, ByteArrays<DIR>& arr, int p,
                                  uint32_t byte)
      : s(st), K(k), a(arr), pos(p) {
    uint32_t ctx[20];
    base_contexts(s, pos, ctx, o2hash);
    const uint32_t c1 = pos >= 1 ? s.hist[pos - 1] : 0;
    const uint32_t v = mixer_context(s, c1);
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) a.cx[n] = ctx[counter_k(n)];
    start_slots(byte);
    final_row = s.apm_final + v * 32;
    if (K.final_weight != 0) {
      __builtin_prefetch(final_row);
      __builtin_prefetch(final_row + 16);
    }
    wset = s.mix_w + static_cast<uint64_t>(v) * (NM + 1);
    std::memcpy(a.w, wset, (NM + 1) * sizeof(float));
    m1 = match_input(s, s.m1, s.mm1_cnt, (K.active >> 12) & 1, pos);
    m2 = match_input(s, s.m2, s.mm2_cnt, (K.active >> 17) & 1, pos);
    comp_row = s.apm_comp + (c1 >> 4) * 32;
  }

  // ---- The slot schedule ----

  // Slot values of this bit (indexes at now), and their mixer inputs (already limited by the
  // table).
  [[gnu::always_inline]] void load_slots() {
    const uint16_t* const base = K.base;
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) {
      a.sv[n] = base[now[n]];
      a.st[counter_k(n)] = K.stretch[K.prob8[a.sv[n]]];
    }
  }

  [[gnu::always_inline]] void indexes(uint32_t partial, uint32_t* j) {
    Lanes::template indexes<NC>(K.ph[partial], a.cx, K.msk, K.off, j);
  }

  [[gnu::always_inline]] void prefetch(const uint32_t* j) {
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) __builtin_prefetch(K.base + j[n]);
  }

  // The first bit's slots, loaded, and the prefetches of what follows.
  [[gnu::always_inline]] void start_slots(uint32_t byte) {
    if constexpr (DIR == 1) {
      now = a.ibuf[0];
      after0 = a.ibuf[1];
      after1 = a.ibuf[2];
      indexes(1, now);
      load_slots();
      ahead_unknown(7);
    } else {
      // The byte is known: the eight sets at once, the prefetches kKnownAhead bits ahead on
      // exactly the slots that will be used.
      const uint32_t full = 0x100u | byte;
      for (int b = 0; b < 8; b++) indexes(full >> (8 - b), a.ibuf[b]);
      now = a.ibuf[0];
      load_slots();
      prefetch_byte_end(s, pos, byte);
      for (int b = 1; b <= kKnownAhead; b++) prefetch(a.ibuf[b]);
    }
  }

  // Byte unknown, bit i current: both candidates of bit i - 1, or after the last bit
  // both bytes it can give. Prefetching only the candidate the mixer favours halves the
  // traffic, but about one bit in nine then waits for memory.
  [[gnu::always_inline]] void ahead_unknown(int i) {
    if (i > 0) {
      indexes(2 * c0, after0);
      indexes(2 * c0 + 1, after1);
#pragma GCC unroll 20
      for (int n = 0; n < NC; n++) {
        __builtin_prefetch(K.base + after0[n]);
        __builtin_prefetch(K.base + after1[n]);
      }
    } else {
      prefetch_byte_end(s, pos, c0 << 1);
      prefetch_byte_end(s, pos, c0 << 1 | 1);
    }
  }

  // Bit i (> 0) was y: bit i - 1's slots become current and are loaded, the prefetches move on.
  [[gnu::always_inline]] void next_slots(int i, uint32_t y) {
    if constexpr (DIR == 1) {
      uint32_t* const done = now;
      uint32_t* const other = y ? after0 : after1;
      now = y ? after1 : after0;
      load_slots();
      after0 = done;
      after1 = other;
      ahead_unknown(i - 1);
    } else {
      now = a.ibuf[8 - i];
      load_slots();
      if (i - 1 - kKnownAhead >= 0) prefetch(a.ibuf[8 - i + kKnownAhead]);
    }
  }

  // ---- Prediction ----

  // Per-component secondary estimators between the components and the mixer.
  [[gnu::always_inline]] void component_estimators(int i, int arith) {
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) a.p[counter_k(n)] = K.prob8[a.sv[n]];
    a.p[12] = match_prob(m1, i, arith);
    a.p[17] = match_prob(m2, i, arith);
    for (int k = 0; k < NM; k++) {
      a.q[k] = bucket_of(a.p[k]);
      if ((K.active >> k) & 1) {
        const CountPair& c = comp_row[k * 512 + a.q[k]];
        a.p[k] = cp_prob16(c.n0, c.n1, arith);
      }
      a.st[k] = stretch_p(K.stretch, a.p[k]);
    }
  }

  // Probability of a one for bit i: the match inputs (the counters' came with their slots),
  // the mixer sum strictly in component order with one rounding per step, squash, and the
  // final estimator.
  [[gnu::always_inline]] int predict_bit(int i) {
    const int arith = K.arith;
    if (__builtin_expect(!K.comp_estimators, 1)) {
      a.st[12] = stretch_p(K.stretch, match_prob(m1, i, arith));
      a.st[17] = stretch_p(K.stretch, match_prob(m2, i, arith));
    } else {
      component_estimators(i, arith);
    }
    float dot = a.w[NM];
#pragma GCC unroll 20
    for (int k = 0; k < NM; k++) {
      const float prod = a.st[k] * a.w[k];
      dot = dot + prod;
    }
    pm = squash_bits(dot, arith, K.squash);
    final_cell = nullptr;
    if (K.final_weight != 0) {
      final_cell = final_row + bucket_of(pm);
      const int ps = cp_prob16(final_cell->n0, final_cell->n1, arith);
      pm = ((4 - K.final_weight) * pm + K.final_weight * ps) >> 2;
    }
    return pm;
  }

  // ---- Update ----

  // Bit i was y: counters, estimators, match models (2 then 1) and the mixer learn it.
  [[gnu::always_inline]] void update_bit(int i, uint32_t y) {
    c0 = 2 * c0 + y;
    Lanes::template counters<NC>(a.sv, K.keep, y, a.nv);
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) K.base[now[n]] = a.nv[n];
    if (__builtin_expect(K.comp_estimators, 0)) {
      for (int k = 0; k < NM; k++)
        if ((K.active >> k) & 1) pair_update(comp_row[k * 512 + a.q[k]], y);
    }
    match_update(m2, s.m2, i, y);
    match_update(m1, s.m1, i, y);
    // The bias is not limited.
    const float err =
        (static_cast<float>(y) - static_cast<float>(pm) * (1.0f / 4096.0f)) * K.learning_rate;
    const float bias = a.w[NM] + err;
    Lanes::template weights<NM>(a.w, a.st, err);
    a.w[NM] = bias;
    if (final_cell) pair_update(*final_cell, y);
  }

  // The byte is complete: the weight set goes back and byte_done takes the byte.
  [[gnu::always_inline]] void finish() {
    std::memcpy(wset, a.w, (NM + 1) * sizeof(float));
    const uint8_t c = static_cast<uint8_t>(c0 & 0xFF);
    if (DIR == 1) s.hist[pos] = c;
    byte_done(s, c, pos, o2hash, s.o3_hash);
  }
};

template <int NM, int DIR, class Lanes>
[[gnu::always_inline]] inline void code_byte(State& s, const StreamSetup<NM>& K, int pos,
                                             uint32_t byte, Coder& cd) {
  ByteArrays<DIR> arrays;
  ByteStep<NM, DIR, Lanes> step(s, K, arrays, pos, byte);
  for (int i = 7; i >= 0; i--) {
    const int pm = step.predict_bit(i);
    const uint32_t y = code_bit<DIR>(cd, pm, (byte >> i) & 1);
    step.update_bit(i, y);
    if (i > 0) step.next_slots(i, y);
  }
  step.finish();
}

template <int NM, int DIR, class Lanes>
void code_range(State& s, const Tabs& t, uint64_t from, uint64_t to, Coder& cd) {
  StreamSetup<NM> K(s, t);
  for (uint64_t pos = from; pos < to; pos++) {
    code_byte<NM, DIR, Lanes>(s, K, static_cast<int>(pos), DIR == 1 ? 0u : s.hist[pos], cd);
    if (stream_ends_after<DIR>(cd, s.stop, pos)) return;
  }
}

template <int NM, class Lanes>
uint64_t code_stream_nm(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out,
                        uint64_t out_cap, const uint8_t* in, uint64_t in_len, CoderWatch* watch) {
  Coder cd;
  cd.watch = watch;
  switch (dir) {
    case 0:
      cd.start_encode(out, out_cap);
      code_range<NM, 0, Lanes>(s, t, 0, len, cd);
      return cd.finish_encode();
    case 1:
      cd.start_decode(in, in_len);
      code_range<NM, 1, Lanes>(s, t, 0, len, cd);
      if (watch) watch->finish(cd.overread, len);
      return 0;
    default:
      code_range<NM, 2, Lanes>(s, t, 0, len, cd);
      return 0;
  }
}

template <class Lanes>
uint64_t code_stream_lanes(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out,
                           uint64_t out_cap, const uint8_t* in, uint64_t in_len,
                           CoderWatch* watch) {
  switch (s.nm) {
    case 19:
      return code_stream_nm<19, Lanes>(s, t, dir, len, out, out_cap, in, in_len, watch);
    case 20:
      return code_stream_nm<20, Lanes>(s, t, dir, len, out, out_cap, in, in_len, watch);
    default:
      return code_stream_nm<18, Lanes>(s, t, dir, len, out, out_cap, in, in_len, watch);
  }
}

}  // namespace

uint64_t code_stream(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out, uint64_t out_cap,
                     const uint8_t* in, uint64_t in_len, CoderWatch* watch) {
  return code_stream_lanes<VectorLanes>(s, t, dir, len, out, out_cap, in, in_len, watch);
}

uint64_t code_stream_form(StepForm form, State& s, const Tabs& t, int dir, uint64_t len,
                          uint8_t* out, uint64_t out_cap, const uint8_t* in, uint64_t in_len,
                          CoderWatch* watch) {
  if (form == StepForm::kScalar)
    return code_stream_lanes<ScalarLanes>(s, t, dir, len, out, out_cap, in, in_len, watch);
  return code_stream_lanes<VectorLanes>(s, t, dir, len, out, out_cap, in, in_len, watch);
}

void learn_range(State& s, const Tabs& t, uint64_t from, uint64_t to) {
  Coder cd;
  switch (s.nm) {
    case 19:
      code_range<19, 2, VectorLanes>(s, t, from, to, cd);
      break;
    case 20:
      code_range<20, 2, VectorLanes>(s, t, from, to, cd);
      break;
    default:
      code_range<18, 2, VectorLanes>(s, t, from, to, cd);
      break;
  }
}

}  // namespace drovik
