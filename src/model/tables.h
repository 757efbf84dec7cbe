// Fixed probability tables, the run's table record and the binary arithmetic coder.
#pragma once
#include <cstdint>

namespace dvk {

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

// Hash finaliser used by every context and index hash.
inline uint32_t hash_fin(uint32_t x) {
  x *= 0x9E3779B1u;
  x ^= x >> 13;
  x *= 0x5BD1E995u;
  x ^= x >> 15;
  return x;
}

}  // namespace dvk
