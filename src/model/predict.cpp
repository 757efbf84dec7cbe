// Bit prediction and update: one byte through the NM components, the mixer,
// the secondary estimators and the arithmetic coder.
//
// The step of one bit is a serial chain (slot loads, probabilities, the mixer sum in
// component order, squash, final estimator, coder) and work that only needs the bit once
// it is known (counter, estimator and weight updates, the next bit's slot loads and
// prefetches). The code keeps the chain short and leaves everything else to the lanes of
// step_lanes.h or to independent instructions the processor runs alongside.
#include <cstring>

#include "model/model.h"
#include "model/step_lanes.h"

namespace drovik {

namespace {

inline int len_bucket_f(int L) { return L <= 0 ? 0 : L <= 7 ? 1 : L <= 23 ? 2 : 3; }
inline int len_bucket_o(int L) {
  if (L <= 3) return L < 0 ? 0 : L;
  if (L <= 5) return 4;
  if (L <= 9) return 5;
  if (L <= 17) return 6;
  return 7;
}
inline uint32_t B4(int col) { return col <= 3 ? 0 : col <= 15 ? 1 : col <= 63 ? 2 : 3; }
inline uint32_t Cc(int col) { return col <= 1 ? 0 : col <= 7 ? 1 : col <= 31 ? 2 : 3; }
inline uint32_t Dc(int col) { return col <= 7 ? 0 : col <= 31 ? 1 : col <= 127 ? 2 : 3; }

inline uint32_t mixer_context(const State& s, uint32_t c1, uint32_t c2) {
  uint32_t f = static_cast<uint32_t>(len_bucket_f(s.m1_len)),
           o = static_cast<uint32_t>(len_bucket_o(s.m1_len));
  uint32_t wnz = s.word != 0, l2 = s.m2_len > 0;
  int col = s.col;
  uint32_t sel = s.mixsel;
  if (sel >= 191 && sel <= 193) sel -= 181;
  switch (sel) {
    case 10:
      return B4(col) * 128 | (c1 & ~1u) | wnz | o << 9;
    case 11:
      return Cc(col) << 8 | f << 10 | c1;
    case 12:
      return Dc(col) << 8 | wnz | f << 10 | (c1 & ~1u);
    default:
      break;
  }
  switch (s.mixmode) {
    case 0:
      return f << 8 | c1;
    case 9:
      return Cc(col) << 8 | f << 10 | c1;
    case 15:
      return B4(col) << 8 | f << 10 | c1;
    case 16:
      return o << 7 | (c1 >> 2) << 1 | l2;
    case 18:
    case 28:
      return B4(col) << 7 | o << 9 | c1 >> 1;
    case 21:
      return f << 11 | B4(col) << 9 | c1 << 1 | l2;
    case 22:
      return f << 11 | Cc(col) << 9 | c1 << 1 | wnz;
    case 23:
      return o << 9 | c1 << 1 | l2;
    case 24:
      return o << 10 | c1 << 2 | l2 << 1 | c2 >> 7;
    case 25:
    case 26:
      return o << 10 | B4(col) << 8 | (c1 >> 1) << 1 | l2;
    case 27:
      return f << 10 | B4(col) << 8 | (c1 >> 1) << 1 | wnz;
    default:
      return f << 8 | c1;
  }
}

inline uint32_t match_cell(const State& s, int L, int P, int in_dict, int pos) {
  const int far = 0x7FFFFFFF;
  int64_t d;
  if (in_dict)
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

// Arithmetic coder registers and the buffers of one stream.
struct Coder {
  uint32_t x1 = 0, x2 = 0xFFFFFFFFu, x = 0;
  uint8_t* out = nullptr;
  uint64_t out_cap = 0, out_pos = 0;
  const uint8_t* in = nullptr;
  uint64_t in_len = 0, in_pos = 0;
};

// Codes (DIR 0), decodes (DIR 1) or only takes (DIR 2) one bit at probability p of a one.
template <int DIR>
inline uint32_t code_bit(Coder& c, int p, uint32_t bit) {
  if (DIR == 2) return bit;
  const uint32_t xmid = c.x1 + ((c.x2 - c.x1) >> 12) * static_cast<uint32_t>(p);
  const uint32_t y = DIR == 0 ? bit : static_cast<uint32_t>(xmid >= c.x);
  // Masks, not a branch: the bit is as hard to predict as the data.
  const uint32_t m = 0u - y;
  c.x2 = (xmid & m) | (c.x2 & ~m);
  c.x1 = ((xmid + 1) & ~m) | (c.x1 & m);
  while ((c.x1 ^ c.x2) <= 0x00FFFFFFu) {
    if (DIR == 0) {
      if (c.out_pos < c.out_cap) c.out[c.out_pos] = static_cast<uint8_t>(c.x2 >> 24);
      ++c.out_pos;
    }
    c.x1 <<= 8;
    c.x2 = (c.x2 << 8) | 0xFF;
    if (DIR == 1) {
      uint32_t b = 0;
      if (c.in_pos < c.in_len) b = c.in[c.in_pos++];
      c.x = (c.x << 8) | b;
    }
  }
  return y;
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
  uint32_t part;
  bool use_apmc;
  int apm_w, arith;
  float lr;
  const float* stretch;
  const uint32_t* ph;
  const int16_t* P8;
  const int16_t* squash;

  StreamSetup(State& s, const Tabs& t) {
    part = s.vmask & 0x3FFFFu;
    if (NM > 18) part |= 1u << 18;
    if (NM > 19) part |= 1u << 19;
    base = s.cm_tab[0];  // the tables lie in component order in one buffer
    for (int n = 0; n < NC; n++) {
      const int k = counter_k(n);
      const bool on = (part >> k) & 1;
      off[n] = static_cast<uint32_t>(s.cm_tab[k] - base);
      msk[n] = on ? s.cm_mask[k] : 0;
      keep[n] = on ? 0xFFFF : 0;
      if (!on) s.cm_tab[k][0] = 0;
    }
    use_apmc = (s.feat & 1u) != 0;
    apm_w = s.apm_w;
    arith = t.arith;
    lr = s.lr;
    stretch = t.stretch;
    ph = t.ph;
    P8 = prob8_table(arith);
    squash = arith == 1 ? squash_table() : t.squash;
  }
};

// Prefetch distance in bits when the byte is known: one bit leaves the loads waiting on
// memory, three and four measure best.
constexpr int kKnownAhead = 3;

template <int NM, int DIR, class Lanes>
inline void code_byte(State& s, StreamSetup<NM>& K, int pos, uint32_t byte, Coder& cd) {
  constexpr int NC = NM - 2;
  uint32_t ctx[20];
  uint32_t o2hash = 0;
  base_contexts(s, pos, ctx, o2hash);
  const uint32_t c1 = pos >= 1 ? s.hist[pos - 1] : 0;
  const uint32_t c2 = pos >= 2 ? s.hist[pos - 2] : 0;
  const uint32_t v = mixer_context(s, c1, c2);
  const uint32_t* ph = K.ph;
  alignas(16) uint32_t cx[kIndexLanes] = {};
#pragma GCC unroll 20
  for (int n = 0; n < NC; n++) cx[n] = ctx[counter_k(n)];

  // Slot indexes of this bit (cur) and of both candidates of the next (ca for a zero, cb for
  // a one), in three buffers that trade places as the bits arrive. When the byte is known
  // (coding, learning), the eight sets of the byte come at once and the prefetches run
  // kKnownAhead bits ahead on exactly the slots that will be used.
  alignas(16) uint32_t ibuf[DIR == 1 ? 3 : 8][kIndexLanes];
  uint32_t* cur = ibuf[0];
  uint32_t* ca = ibuf[1];
  uint32_t* cb = ibuf[2];
  alignas(16) uint16_t sv[kSlotLanes] = {};  // slot values
  alignas(16) uint16_t nv[kSlotLanes];       // updated slot values
  alignas(16) float st[kMixLanes] = {};      // mixer inputs
  const float* const stretch = K.stretch;
  const int16_t* const P8 = K.P8;
  // Slot values of the bit at cur, and their mixer inputs (already limited by the table).
  auto load_slots = [&] {
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) {
      sv[n] = K.base[cur[n]];
      st[counter_k(n)] = stretch[P8[sv[n]]];
    }
  };
  if constexpr (DIR == 1) {
    Lanes::template indexes<NC>(ph[1], cx, K.msk, K.off, cur);
    load_slots();
    Lanes::template indexes<NC>(ph[2], cx, K.msk, K.off, ca);
    Lanes::template indexes<NC>(ph[3], cx, K.msk, K.off, cb);
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) {
      __builtin_prefetch(K.base + ca[n]);
      __builtin_prefetch(K.base + cb[n]);
    }
  } else {
    const uint32_t full = 0x100u | byte;
    for (int b = 0; b < 8; b++)
      Lanes::template indexes<NC>(ph[full >> (8 - b)], cx, K.msk, K.off, ibuf[b]);
    load_slots();
    prefetch_byte_end(s, pos, byte);
    for (int b = 1; b <= kKnownAhead; b++) {
#pragma GCC unroll 20
      for (int n = 0; n < NC; n++) __builtin_prefetch(K.base + ibuf[b][n]);
    }
  }
  CountPair* const apm_row = s.apm_final + v * 32;
  if (K.apm_w != 0) {
    __builtin_prefetch(apm_row);
    __builtin_prefetch(apm_row + 16);
  }

  float* wset = s.mix_w + static_cast<uint64_t>(v) * (NM + 1);
  alignas(16) float w[kMixLanes] = {};
  std::memcpy(w, wset, (NM + 1) * sizeof(float));

  // Matches: predicted byte and counter cell, fixed for the byte.
  bool m1_on = (K.part >> 12) & 1, m2_on = (K.part >> 17) & 1;
  uint32_t m1_byte = 0, m2_byte = 0;
  if (m1_on) {
    m1_on = s.m1_len > 0 && s.m1_ptr >= 0 && s.m1_ptr < (s.m1_in_dict ? s.dict_len : pos);
    if (m1_on) m1_byte = (s.m1_in_dict ? s.dict : s.hist)[s.m1_ptr];
  }
  if (m2_on) {
    m2_on = s.m2_len > 0 && s.m2_ptr >= 0 && s.m2_ptr < (s.m2_in_dict ? s.dict_len : pos);
    if (m2_on) m2_byte = (s.m2_in_dict ? s.dict : s.hist)[s.m2_ptr];
  }
  CountPair* mc1 = s.mm1_cnt + match_cell(s, s.m1_len, s.m1_ptr, s.m1_in_dict, pos);
  CountPair* mc2 = s.mm2_cnt + match_cell(s, s.m2_len, s.m2_ptr, s.m2_in_dict, pos);
  CountPair* const apmc_row = s.apm_comp + (c1 >> 4) * 32;

  const int arith = K.arith;
  uint32_t c0 = 1;
  int p[NM], q[NM] = {};
  for (int i = 7; i >= 0; i--) {
    // Inputs: the counters' come with their slots (load_slots), the match models' here.
    const uint32_t b1 = (m1_byte >> i) & 1, b2 = (m2_byte >> i) & 1;
    if (__builtin_expect(!K.use_apmc, 1)) {
      int pc = 2048;
      if (m1_on) {
        pc = cp_prob16(mc1->n0, mc1->n1, arith);
        pc = b1 ? pc : 4096 - pc;
      }
      st[12] = stretch_p(stretch, pc);
      pc = 2048;
      if (m2_on) {
        pc = cp_prob16(mc2->n0, mc2->n1, arith);
        pc = b2 ? pc : 4096 - pc;
      }
      st[17] = stretch_p(stretch, pc);
    } else {
// Per-component secondary estimators between the counters and the mixer.
#pragma GCC unroll 20
      for (int n = 0; n < NC; n++) p[counter_k(n)] = P8[sv[n]];
      p[12] = 2048;
      if (m1_on) {
        const int pc = cp_prob16(mc1->n0, mc1->n1, arith);
        p[12] = b1 ? pc : 4096 - pc;
      }
      p[17] = 2048;
      if (m2_on) {
        const int pc = cp_prob16(mc2->n0, mc2->n1, arith);
        p[17] = b2 ? pc : 4096 - pc;
      }
      for (int k = 0; k < NM; k++) {
        q[k] = bucket_of(p[k]);
        if ((K.part >> k) & 1) {
          const CountPair& a = apmc_row[k * 512 + q[k]];
          p[k] = cp_prob16(a.n0, a.n1, arith);
        }
        st[k] = stretch_p(stretch, p[k]);
      }
    }
    // The mixer: the sum runs strictly in component order, one rounding per step.
    float dot = w[NM];
#pragma GCC unroll 20
    for (int k = 0; k < NM; k++) {
      const float prod = st[k] * w[k];
      dot = dot + prod;
    }
    // Squash, then the final estimator.
    int pm = squash_bits(dot, arith, K.squash);
    CountPair* af = nullptr;
    if (K.apm_w != 0) {
      af = apm_row + bucket_of(pm);
      const int ps = cp_prob16(af->n0, af->n1, arith);
      pm = ((4 - K.apm_w) * pm + K.apm_w * ps) >> 2;
    }
    const uint32_t y = code_bit<DIR>(cd, pm, (byte >> i) & 1);

    // The bit is known: updates, then the next bit's slots and the prefetches beyond.
    c0 = 2 * c0 + y;
    Lanes::template counters<NC>(sv, K.keep, y, nv);
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++) K.base[cur[n]] = nv[n];
    if (__builtin_expect(K.use_apmc, 0)) {
      for (int k = 0; k < NM; k++)
        if ((K.part >> k) & 1) pair_update(apmc_row[k * 512 + q[k]], y);
    }
    // Match models: 2 then 1.
    if (m2_on) {
      const uint32_t hit = b2 == y;
      pair_update(*mc2, hit);
      if (!hit) {
        s.m2_in_dict = 0;
        s.m2_ptr = -1;
        s.m2_len = 0;
        m2_on = false;
      }
    }
    if (m1_on) {
      const uint32_t hit = b1 == y;
      pair_update(*mc1, hit);
      if (!hit) {
        s.m1_in_dict = 0;
        s.m1_ptr = -1;
        s.m1_len = 0;
        m1_on = false;
      }
    }
    // Mixer update; the bias is not limited.
    const float err = (static_cast<float>(y) - static_cast<float>(pm) * (1.0f / 4096.0f)) * K.lr;
    const float bias = w[NM] + err;
    Lanes::template weights<NM>(w, st, err);
    w[NM] = bias;
    if (af) pair_update(*af, y);
    if constexpr (DIR == 1) {
      if (i > 0) {
        uint32_t* const done = cur;
        cur = y ? cb : ca;
        uint32_t* const other = y ? ca : cb;
        load_slots();
        if (i > 1) {
          // Both candidates of the bit after next. Prefetching only the one the mixer favours
          // halves the traffic, but about one bit in nine then waits for memory.
          ca = done;
          cb = other;
          Lanes::template indexes<NC>(ph[2 * c0], cx, K.msk, K.off, ca);
          Lanes::template indexes<NC>(ph[2 * c0 + 1], cx, K.msk, K.off, cb);
#pragma GCC unroll 20
          for (int n = 0; n < NC; n++) {
            __builtin_prefetch(K.base + ca[n]);
            __builtin_prefetch(K.base + cb[n]);
          }
        } else {
          prefetch_byte_end(s, pos, c0 << 1);  // both bytes the last bit can give
          prefetch_byte_end(s, pos, c0 << 1 | 1);
        }
      }
    } else {
      if (i > 0) {
        cur = ibuf[8 - i];
        load_slots();
        if (i - 1 - kKnownAhead >= 0) {
          const uint32_t* const ahead = ibuf[8 - i + kKnownAhead];
#pragma GCC unroll 20
          for (int n = 0; n < NC; n++) __builtin_prefetch(K.base + ahead[n]);
        }
      }
    }
  }
  std::memcpy(wset, w, (NM + 1) * sizeof(float));
  const uint8_t c = static_cast<uint8_t>(c0 & 0xFF);
  if (DIR == 1) s.hist[pos] = c;
  byte_done(s, c, pos, o2hash, s.o3_hash);
}

template <int NM, int DIR, class Lanes>
void code_range(State& s, const Tabs& t, uint64_t from, uint64_t to, Coder& cd) {
  StreamSetup<NM> K(s, t);
  for (uint64_t pos = from; pos < to; pos++)
    code_byte<NM, DIR, Lanes>(s, K, static_cast<int>(pos), DIR == 1 ? 0u : s.hist[pos], cd);
}

template <int NM, class Lanes>
uint64_t code_stream_nm(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out,
                        uint64_t out_cap, const uint8_t* in, uint64_t in_len) {
  Coder cd;
  switch (dir) {
    case 0:
      cd.out = out;
      cd.out_cap = out_cap;
      code_range<NM, 0, Lanes>(s, t, 0, len, cd);
      return coder_flush(cd.x1, out, out_cap, cd.out_pos);
    case 1:
      cd.in = in;
      cd.in_len = in_len;
      coder_start_decode(cd.x, in, in_len, cd.in_pos);
      code_range<NM, 1, Lanes>(s, t, 0, len, cd);
      return 0;
    default:
      code_range<NM, 2, Lanes>(s, t, 0, len, cd);
      return 0;
  }
}

template <class Lanes>
uint64_t code_stream_lanes(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out,
                           uint64_t out_cap, const uint8_t* in, uint64_t in_len) {
  switch (s.nm) {
    case 19:
      return code_stream_nm<19, Lanes>(s, t, dir, len, out, out_cap, in, in_len);
    case 20:
      return code_stream_nm<20, Lanes>(s, t, dir, len, out, out_cap, in, in_len);
    default:
      return code_stream_nm<18, Lanes>(s, t, dir, len, out, out_cap, in, in_len);
  }
}

}  // namespace

uint64_t code_stream(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out, uint64_t out_cap,
                     const uint8_t* in, uint64_t in_len) {
  return code_stream_lanes<VectorLanes>(s, t, dir, len, out, out_cap, in, in_len);
}

uint64_t code_stream_form(StepForm form, State& s, const Tabs& t, int dir, uint64_t len,
                          uint8_t* out, uint64_t out_cap, const uint8_t* in, uint64_t in_len) {
  if (form == StepForm::kScalar)
    return code_stream_lanes<ScalarLanes>(s, t, dir, len, out, out_cap, in, in_len);
  return code_stream_lanes<VectorLanes>(s, t, dir, len, out, out_cap, in, in_len);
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
