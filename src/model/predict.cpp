// Bit prediction and update: one byte through the NM components, the mixer,
// the secondary estimators and the arithmetic coder.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/model.h"

namespace dvk {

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
    case 10: return B4(col) * 128 | (c1 & ~1u) | wnz | o << 9;
    case 11: return Cc(col) << 8 | f << 10 | c1;
    case 12: return Dc(col) << 8 | wnz | f << 10 | (c1 & ~1u);
    default: break;
  }
  switch (s.mixmode) {
    case 0: return f << 8 | c1;
    case 9: return Cc(col) << 8 | f << 10 | c1;
    case 15: return B4(col) << 8 | f << 10 | c1;
    case 16: return o << 7 | (c1 >> 2) << 1 | l2;
    case 18: case 28: return B4(col) << 7 | o << 9 | c1 >> 1;
    case 21: return f << 11 | B4(col) << 9 | c1 << 1 | l2;
    case 22: return f << 11 | Cc(col) << 9 | c1 << 1 | wnz;
    case 23: return o << 9 | c1 << 1 | l2;
    case 24: return o << 10 | c1 << 2 | l2 << 1 | c2 >> 7;
    case 25: case 26: return o << 10 | B4(col) << 8 | (c1 >> 1) << 1 | l2;
    case 27: return f << 10 | B4(col) << 8 | (c1 >> 1) << 1 | wnz;
    default: return f << 8 | c1;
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
      int b = L <= 4 ? 0 : L <= 7 ? 6 * L - 24 : L <= 9 ? 24 : L <= 11 ? 30 : L <= 15 ? 36
              : L <= 23 ? 42 : 48;
      int d6 = d <= 4 ? 0 : d <= 16 ? 1 : d <= 64 ? 2 : d <= 256 ? 3 : d <= 1024 ? 4 : 5;
      return static_cast<uint32_t>(b + d6);
    }
    default:
      return static_cast<uint32_t>(Lc);
  }
}

// The 16-bit pair rule for an observed outcome y.
inline void pair_update(CountPair& c, int y) {
  uint16_t& a = y ? c.n1 : c.n0;
  if (a > 59999) {
    c.n0 = static_cast<uint16_t>((c.n0 + 1) >> 1);
    c.n1 = static_cast<uint16_t>((c.n1 + 1) >> 1);
    return;
  }
  a++;
  if (static_cast<uint32_t>(c.n0) + c.n1 > 2047) {
    c.n0 = static_cast<uint16_t>((c.n0 + 1) >> 1);
    c.n1 = static_cast<uint16_t>((c.n1 + 1) >> 1);
  }
}

}  // namespace

// Count-pair probability of every 16-bit slot value (byte-counter form), per arithmetic mode:
// one table lookup in place of a division; identical values by construction.
struct Prob8Tables {
  int16_t p[3][65536];
  Prob8Tables() {
    for (int a = 0; a < 3; a++)
      for (uint32_t sl = 0; sl < 65536; sl++)
        p[a][sl] = static_cast<int16_t>(cp_prob8(sl & 0xFF, sl >> 8, a));
  }
};
inline const int16_t* prob8_table(int arith) {
  static const Prob8Tables t;
  return t.p[arith < 0 || arith > 2 ? 2 : arith];
}

// Counter component n (0..NM-3) is component k: the match models 12 and 17 are skipped.
constexpr int counter_k(int n) { return n < 12 ? n : (n < 16 ? n + 1 : n + 2); }

template <int NM>
uint8_t process_byte_impl(State& s, const Tabs& t, int pos, int dir, uint8_t byte, uint32_t& x1,
                          uint32_t& x2, uint32_t& x, uint8_t* out, uint64_t out_cap,
                          uint64_t& out_pos, const uint8_t* in, uint64_t in_len, uint64_t& in_pos) {
  constexpr int NC = NM - 2;  // hashed counter components
  uint32_t ctx[20];
  uint32_t o2hash = 0;
  base_contexts(s, pos, ctx, o2hash);
  const uint32_t c1 = pos >= 1 ? s.hist[pos - 1] : 0;
  const uint32_t c2 = pos >= 2 ? s.hist[pos - 2] : 0;
  const uint32_t v = mixer_context(s, c1, c2);
  float* wset = s.mix_w + static_cast<uint64_t>(v) * (NM + 1);
  float w[NM + 1];
  std::memcpy(w, wset, sizeof w);

  const int arith = t.arith;
  uint32_t part = (s.vmask & 0x3FFFFu);
  if (NM > 18) part |= 1u << 18;
  if (NM > 19) part |= 1u << 19;
  const bool use_apmc = (s.feat & 1u) != 0;
  const int apm_w = s.apm_w;
  const float lr = s.lr;
  const float* stretch = t.stretch;
  const int16_t* P8 = prob8_table(arith);

  // Matches: predicted byte and counter cell, fixed for the byte.
  bool m1_on = (part >> 12) & 1, m2_on = (part >> 17) & 1;
  int m1_byte = 0, m2_byte = 0;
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

  // Counter components in a dense list; non-participants read as the zero slot (p = 2048).
  uint16_t* tab[NC];
  uint32_t msk[NC], cx[NC];
  bool on[NC];
  #pragma GCC unroll 20
  for (int n = 0; n < NC; n++) {
    const int k = counter_k(n);
    tab[n] = s.cm_tab[k];
    msk[n] = s.cm_mask[k];
    cx[n] = ctx[k];
    on[n] = (part >> k) & 1;
  }
  const uint32_t* ph = t.ph;
  if (apm_w != 0) {
    __builtin_prefetch(s.apm_final + v * 32);
    __builtin_prefetch(s.apm_final + v * 32 + 16);
  }
  #pragma GCC unroll 20
  for (int n = 0; n < NC; n++) __builtin_prefetch(tab[n] + ((ph[1] ^ cx[n]) & msk[n]));

  uint32_t c0 = 1;
  uint32_t j[NC];
  alignas(16) uint16_t sv[24] = {};  // slot values, padded to whole vectors
  alignas(16) uint16_t nv[24];       // updated slot values
  int p[NM], q[NM] = {};
  float st[NM];
  for (int i = 7; i >= 0; i--) {
    // Prefetch both possible slots of the next bit.
    if (i > 0) {
      const uint32_t ha = ph[2 * c0], hb = ph[2 * c0 + 1];
      #pragma GCC unroll 20
      for (int n = 0; n < NC; n++) {
        __builtin_prefetch(tab[n] + ((ha ^ cx[n]) & msk[n]));
        __builtin_prefetch(tab[n] + ((hb ^ cx[n]) & msk[n]));
      }
    }
    if (i == 0) prefetch_byte_end(s, pos, c0);
    // Component counters.
    const uint32_t hc = ph[c0];
    #pragma GCC unroll 20
    for (int n = 0; n < NC; n++) {
      j[n] = (hc ^ cx[n]) & msk[n];
      sv[n] = on[n] ? tab[n][j[n]] : static_cast<uint16_t>(0);
      p[counter_k(n)] = P8[sv[n]];
    }
    // Match models.
    const int b1 = (m1_byte >> i) & 1, b2 = (m2_byte >> i) & 1;
    if (m1_on) {
      int pc = cp_prob16(mc1->n0, mc1->n1, arith);
      p[12] = b1 ? pc : 4096 - pc;
    } else {
      p[12] = 2048;
    }
    if (m2_on) {
      int pc = cp_prob16(mc2->n0, mc2->n1, arith);
      p[17] = b2 ? pc : 4096 - pc;
    } else {
      p[17] = 2048;
    }
    // Per-component secondary estimators.
    if (use_apmc) {
      #pragma GCC unroll 20
      for (int k = 0; k < NM; k++) {
        q[k] = bucket_of(p[k]);
        if ((part >> k) & 1) {
          const CountPair& a = s.apm_comp[(c1 >> 4) * 32 + k * 512 + q[k]];
          p[k] = cp_prob16(a.n0, a.n1, arith);
        }
      }
    }
    // Inputs, then the mixer: the sum runs strictly in component order, one rounding per step.
    #pragma GCC unroll 20
    for (int k = 0; k < NM; k++) st[k] = stretch_p(stretch, p[k]);
    float dot = w[NM];
    #pragma GCC unroll 20
    for (int k = 0; k < NM; k++) {
      float prod = st[k] * w[k];
      dot = dot + prod;
    }
    // Squash, then the final estimator.
    int pm = squash_p(dot, arith, t.squash);
    const int qm = bucket_of(pm);
    CountPair* af = nullptr;
    if (apm_w != 0) {
      af = s.apm_final + v * 32 + qm;
      int ps = cp_prob16(af->n0, af->n1, arith);
      pm = ((4 - apm_w) * pm + apm_w * ps) >> 2;
    }
    // Code or take the bit.
    int y;
    if (dir == 0) {
      y = (byte >> i) & 1;
      coder_encode(x1, x2, y, pm, out, out_cap, out_pos);
    } else if (dir == 1) {
      y = coder_decode(x1, x2, x, pm, in, in_len, in_pos);
    } else {
      y = (byte >> i) & 1;
    }
    // The bit joins the partial byte.
    c0 = 2 * c0 + static_cast<uint32_t>(y);
    // Counter update: new values for all slots at once, stored for participants.
    const uint32_t yy = static_cast<uint32_t>(y), ny = yy ^ 1u;
#if defined(__SSE2__)
    {
      const __m128i ff = _mm_set1_epi16(0xFF), lim = _mm_set1_epi16(319), one = _mm_set1_epi16(1);
      const __m128i yv = _mm_set1_epi16(static_cast<short>(yy)),
                    nyv = _mm_set1_epi16(static_cast<short>(ny));
      for (int b = 0; b < NC; b += 8) {
        const __m128i pair = _mm_load_si128(reinterpret_cast<const __m128i*>(sv + b));
        __m128i a = _mm_and_si128(pair, ff);  // N0
        __m128i c = _mm_srli_epi16(pair, 8);  // N1
        c = _mm_add_epi16(c, _mm_andnot_si128(_mm_cmpeq_epi16(c, ff), yv));
        a = _mm_add_epi16(a, _mm_andnot_si128(_mm_cmpeq_epi16(a, ff), nyv));
        const __m128i big = _mm_cmpgt_epi16(_mm_add_epi16(a, c), lim);
        const __m128i ah = _mm_srli_epi16(_mm_add_epi16(a, one), 1);
        const __m128i ch = _mm_srli_epi16(_mm_add_epi16(c, one), 1);
        a = _mm_or_si128(_mm_and_si128(big, ah), _mm_andnot_si128(big, a));
        c = _mm_or_si128(_mm_and_si128(big, ch), _mm_andnot_si128(big, c));
        _mm_store_si128(reinterpret_cast<__m128i*>(nv + b), _mm_or_si128(a, _mm_slli_epi16(c, 8)));
      }
    }
#else
    for (int n = 0; n < NC; n++) {
      uint32_t n0 = sv[n] & 0xFF, n1 = sv[n] >> 8;
      n1 += yy & (n1 != 255);
      n0 += ny & (n0 != 255);
      if (n0 + n1 > 319) {
        n0 = (n0 + 1) >> 1;
        n1 = (n1 + 1) >> 1;
      }
      nv[n] = (uint16_t)(n0 | n1 << 8);
    }
#endif
#pragma GCC unroll 20
    for (int n = 0; n < NC; n++)
      if (on[n]) tab[n][j[n]] = nv[n];
    // Per-component estimator update.
    if (use_apmc) {
      #pragma GCC unroll 20
      for (int k = 0; k < NM; k++)
        if ((part >> k) & 1) pair_update(s.apm_comp[(c1 >> 4) * 32 + k * 512 + q[k]], y);
    }
    // Match models: 2 then 1.
    if (m2_on) {
      const bool hit = b2 == y;
      pair_update(*mc2, hit ? 1 : 0);
      if (!hit) {
        s.m2_in_dict = 0;
        s.m2_ptr = -1;
        s.m2_len = 0;
        m2_on = false;
      }
    }
    if (m1_on) {
      const bool hit = b1 == y;
      pair_update(*mc1, hit ? 1 : 0);
      if (!hit) {
        s.m1_in_dict = 0;
        s.m1_ptr = -1;
        s.m1_len = 0;
        m1_on = false;
      }
    }
    // Mixer update (element-wise).
    const float err = (static_cast<float>(y) - static_cast<float>(pm) * (1.0f / 4096.0f)) * lr;
    w[NM] = w[NM] + err;
    #pragma GCC unroll 20
    for (int k = 0; k < NM; k++) {
      float nw = w[k] + st[k] * err;
      nw = nw < -5.0f ? -5.0f : nw;
      nw = nw > 5.0f ? 5.0f : nw;
      w[k] = nw;
    }
    // Final estimator update.
    if (af) pair_update(*af, y);
  }
  std::memcpy(wset, w, sizeof w);
  const uint8_t c = static_cast<uint8_t>(c0 & 0xFF);
  if (dir == 1) s.hist[pos] = c;
  return static_cast<uint8_t>(byte_done(s, dir == 1 ? c : byte, pos, o2hash, s.o3_hash));
}

template uint8_t process_byte_impl<18>(State&, const Tabs&, int, int, uint8_t, uint32_t&,
                                       uint32_t&, uint32_t&, uint8_t*, uint64_t, uint64_t&,
                                       const uint8_t*, uint64_t, uint64_t&);
template uint8_t process_byte_impl<19>(State&, const Tabs&, int, int, uint8_t, uint32_t&,
                                       uint32_t&, uint32_t&, uint8_t*, uint64_t, uint64_t&,
                                       const uint8_t*, uint64_t, uint64_t&);
template uint8_t process_byte_impl<20>(State&, const Tabs&, int, int, uint8_t, uint32_t&,
                                       uint32_t&, uint32_t&, uint8_t*, uint64_t, uint64_t&,
                                       const uint8_t*, uint64_t, uint64_t&);

uint8_t process_byte(State& s, const Tabs& t, int pos, int dir, uint8_t byte, uint32_t& x1,
                     uint32_t& x2, uint32_t& x, uint8_t* out, uint64_t out_cap, uint64_t& out_pos,
                     const uint8_t* in, uint64_t in_len, uint64_t& in_pos) {
  switch (s.nm) {
    case 19:
      return process_byte_impl<19>(s, t, pos, dir, byte, x1, x2, x, out, out_cap, out_pos, in,
                                   in_len, in_pos);
    case 20:
      return process_byte_impl<20>(s, t, pos, dir, byte, x1, x2, x, out, out_cap, out_pos, in,
                                   in_len, in_pos);
    default:
      return process_byte_impl<18>(s, t, pos, dir, byte, x1, x2, x, out, out_cap, out_pos, in,
                                   in_len, in_pos);
  }
}

template <int NM>
static uint64_t code_stream_nm(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out,
                               uint64_t out_cap, const uint8_t* in, uint64_t in_len) {
  uint32_t x1 = 0, x2 = 0xFFFFFFFFu, x = 0;
  uint64_t out_pos = 0, in_pos = 0;
  if (dir == 1) coder_start_decode(x, in, in_len, in_pos);
  for (uint64_t pos = 0; pos < len; pos++) {
    uint8_t b = (dir == 1) ? 0 : s.hist[pos];
    process_byte_impl<NM>(s, t, static_cast<int>(pos), dir, b, x1, x2, x, out, out_cap, out_pos, in,
                          in_len, in_pos);
  }
  if (dir == 0) return coder_flush(x1, out, out_cap, out_pos);
  return 0;
}

uint64_t code_stream(State& s, const Tabs& t, int dir, uint64_t len, uint8_t* out, uint64_t out_cap,
                     const uint8_t* in, uint64_t in_len) {
  switch (s.nm) {
    case 19: return code_stream_nm<19>(s, t, dir, len, out, out_cap, in, in_len);
    case 20: return code_stream_nm<20>(s, t, dir, len, out, out_cap, in, in_len);
    default: return code_stream_nm<18>(s, t, dir, len, out, out_cap, in, in_len);
  }
}

}  // namespace dvk
