// Fixed probability tables and the run's table record (the coder is model/coder.h).
#pragma once
#include <cmath>
#include <cstdint>

namespace drovik {

// Logistic tables: squash covers x = -12..+12 in steps of 1/1024, stretch maps p (0..4095).
extern const int16_t DVK_SQUASH[24577];
extern const float DVK_STRETCH[4096];
// Reciprocal tables for the legacy count-pair probabilities.
extern const float ENT_INV_H[514];
extern const float ENT16_INV_H[2050];

// Read-only tables of one codec run; arith is 2 (portable), 1 or 0 (legacy).
struct Tabs {
  const float* stretch = nullptr;   // 4096 entries (the run's copy of DVK_STRETCH)
  const uint32_t* ph = nullptr;     // 256 partial-byte hashes
  const int16_t* squash = nullptr;  // DVK_SQUASH
  int arith = 2;
};

// Fills the 256-entry partial-byte hash table.
void fill_partial_hashes(uint32_t* ph);

// Run-time squash table of arithmetic mode 1 (filled once, thread-safe).
const int16_t* squash_table();

// A Tabs record over process-lifetime copies of DVK_STRETCH and the partial-byte hashes
// (for tests, benchmarks and callers without their own run tables).
Tabs default_tabs(int arith = 2);

// Hash finaliser used by every context and index hash.
inline uint32_t hash_fin(uint32_t x) {
  x *= 0x9E3779B1u;
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  return x;
}

// ---- The three arithmetic modes -----------------------------------------------------

inline int clamp_p(int p) { return p < 1 ? 1 : (p > 4095 ? 4095 : p); }

// Count-pair probability of a byte counter of the hashed tables (N0, N1 <= 255).
inline int cp_prob8(uint32_t n0, uint32_t n1, int arith) {
  if (arith == 2) return clamp_p(static_cast<int>(((n1 + 1) << 12) / (n0 + n1 + 2)));
  float f = static_cast<float>(static_cast<int>(n1 + 1)) * ENT_INV_H[n0 + n1];
  return clamp_p(static_cast<int>(f));
}

// Reciprocals m[d] = ceil(2^36 / d) for d <= 4096: (num * m[d]) >> 36 equals num / d
// (truncated) for every num < 2^24, so the portable 16-bit form needs no division while
// N0 + N1 <= 4094 (checked exhaustively by the tests).
struct Recip16 {
  uint64_t m[4097];
  constexpr Recip16() : m() {
    m[0] = 0;
    for (uint64_t d = 1; d <= 4096; d++) m[d] = ((1ull << 36) + d - 1) / d;
  }
};
inline constexpr Recip16 kRecip16{};

// Count-pair probability of a 16-bit counter (secondary estimators, match counters).
// Always inlined: the bit step calls it three times per bit.
[[gnu::always_inline]] inline int cp_prob16(uint32_t n0, uint32_t n1, int arith) {
  if (arith == 2) {
    const uint32_t s = n0 + n1;
    if (s <= 4094)
      return clamp_p(
          static_cast<int>(((static_cast<uint64_t>(n1 + 1) << 12) * kRecip16.m[s + 2]) >> 36));
    return clamp_p((static_cast<int32_t>((n1 + 1) << 12) / static_cast<int32_t>(n0 + n1 + 2)));
  }
  float f;
  if (n0 + n1 <= 2048) {
    f = static_cast<float>(static_cast<int>(n1 + 1)) * ENT16_INV_H[n0 + n1];
  } else {
    float a = static_cast<float>(static_cast<int>(n1 + 1)) * 4096.0f;
    f = a / static_cast<float>(static_cast<int>(n0 + n1 + 2));
  }
  return clamp_p(static_cast<int>(f));
}

// Squash a mixer output to a probability p (0..4095); the bucket is min(p >> 7, 31).
inline int squash_p(float x, int arith, const int16_t* table) {
  if (x > 12.0f) return 4095;
  if (x < -12.0f) return 0;
  if (arith == 0) {
    float e = static_cast<float>(std::exp(static_cast<double>(-x)));
    float d = e + 1.0f;
    return static_cast<int>(4096.0f / d);
  }
  int i = static_cast<int>(x * 1024.0f) + 12288;
  if (i < 0) i = 0;
  if (i > 24576) i = 24576;
  return (arith == 1 ? squash_table() : table)[i];
}

inline int bucket_of(int p) {
  int q = p >> 7;
  return q > 31 ? 31 : q;
}

inline float stretch_p(const float* stretch, int p) {
  if (p < 64) p = 64;
  if (p > 4032) p = 4032;
  return stretch[p];
}

}  // namespace drovik
