// The element-wise work of one bit step that lies off its serial chain: the slot indexes of
// the hashed counters, the counter update and the mixer weight update. Each exists as a
// scalar loop and as an SSE2 form doing the same integer or single-precision operation per
// element, so the two give identical bits (tests/model/step_lanes_test.cpp runs both). The
// arrays are padded to whole vectors; a vector form may also write the padding lanes past N.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace drovik {
#endif

// Slot indexes of up to 18 counter components, padded to whole 4-lane vectors.
constexpr int kIndexLanes = 20;
// Slot values of up to 18 counter components, padded to whole 8-lane vectors.
constexpr int kSlotLanes = 24;
// Up to 20 mixer inputs and the bias, padded to whole 4-lane vectors.
constexpr int kMixLanes = 24;

struct ScalarLanes {
  // j[n] = off[n] + ((h ^ cx[n]) & msk[n]) for the first N lanes.
  template <int N>
  static void indexes(uint32_t h, const uint32_t* cx, const uint32_t* msk, const uint32_t* off,
                      uint32_t* j) {
    for (int n = 0; n < N; n++) j[n] = off[n] + ((h ^ cx[n]) & msk[n]);
  }

  // New slot values after bit y: each 8-bit count grows unless saturated, both halve (rounding
  // up) when their sum passes 319. keep zeroes the lanes of non-participants.
  template <int N>
  static void counters(const uint16_t* sv, const uint16_t* keep, uint32_t y, uint16_t* nv) {
    const uint32_t ny = y ^ 1u;
    for (int n = 0; n < N; n++) {
      uint32_t n0 = sv[n] & 0xFFu, n1 = static_cast<uint32_t>(sv[n]) >> 8;
      n1 += y & static_cast<uint32_t>(n1 != 255);
      n0 += ny & static_cast<uint32_t>(n0 != 255);
      if (n0 + n1 > 319) {
        n0 = (n0 + 1) >> 1;
        n1 = (n1 + 1) >> 1;
      }
      nv[n] = static_cast<uint16_t>((n0 | n1 << 8) & keep[n]);
    }
  }

  // w[k] += st[k] * err, clamped to [-5, 5], for the first N lanes.
  template <int N>
  static void weights(float* w, const float* st, float err) {
    for (int k = 0; k < N; k++) {
      float nw = w[k] + st[k] * err;
      nw = nw < -5.0f ? -5.0f : nw;
      nw = nw > 5.0f ? 5.0f : nw;
      w[k] = nw;
    }
  }
};

#if defined(__SSE2__)
struct Sse2Lanes {
  template <int N>
  static void indexes(uint32_t h, const uint32_t* cx, const uint32_t* msk, const uint32_t* off,
                      uint32_t* j) {
    const __m128i hv = _mm_set1_epi32(static_cast<int>(h));
#pragma GCC unroll 8
    for (int n = 0; n < (N + 3) / 4 * 4; n += 4) {
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(cx + n));
      const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(msk + n));
      const __m128i o = _mm_load_si128(reinterpret_cast<const __m128i*>(off + n));
      _mm_store_si128(reinterpret_cast<__m128i*>(j + n),
                      _mm_add_epi32(o, _mm_and_si128(_mm_xor_si128(hv, c), m)));
    }
  }

  // Per byte of a slot: a saturating add is the capped increment, the rounding average
  // with zero the halving (n + 1) >> 1.
  template <int N>
  static void counters(const uint16_t* sv, const uint16_t* keep, uint32_t y, uint16_t* nv) {
    const __m128i inc = _mm_set1_epi16(static_cast<short>(y ? 0x0100 : 0x0001));
    const __m128i lo = _mm_set1_epi16(0xFF), lim = _mm_set1_epi16(319), zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int b = 0; b < (N + 7) / 8 * 8; b += 8) {
      const __m128i pair =
          _mm_adds_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(sv + b)), inc);
      const __m128i sum = _mm_add_epi16(_mm_and_si128(pair, lo), _mm_srli_epi16(pair, 8));
      const __m128i big = _mm_cmpgt_epi16(sum, lim);
      const __m128i half = _mm_avg_epu8(pair, zero);
      const __m128i out = _mm_or_si128(_mm_and_si128(big, half), _mm_andnot_si128(big, pair));
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(keep + b));
      _mm_store_si128(reinterpret_cast<__m128i*>(nv + b), _mm_and_si128(out, k));
    }
  }

  // max(-5, x) and min(5, x) take the constant exactly when the scalar comparisons do.
  template <int N>
  static void weights(float* w, const float* st, float err) {
    const __m128 e = _mm_set1_ps(err), lo = _mm_set1_ps(-5.0f), hi = _mm_set1_ps(5.0f);
#pragma GCC unroll 8
    for (int k = 0; k < (N + 3) / 4 * 4; k += 4) {
      __m128 nw = _mm_add_ps(_mm_load_ps(w + k), _mm_mul_ps(_mm_load_ps(st + k), e));
      nw = _mm_min_ps(hi, _mm_max_ps(lo, nw));
      _mm_store_ps(w + k, nw);
    }
  }
};
using VectorLanes = Sse2Lanes;
#else
using VectorLanes = ScalarLanes;
#endif

}  // namespace drovik
