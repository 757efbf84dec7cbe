// The keys of the dictionary index: the 4 or 8 bytes ending at a position, read as the
// number Σ (byte[-k] + 1) * 257^k (k = 0..n-1, mod 2^32), then hashed. The index builder
// gets that number from a rolling value, the match models from the bytes; both hash it
// here, so a model finds what the index put in.
#pragma once
#include <cstdint>

#include "model/tables.h"

namespace drovik {

constexpr uint32_t kPow257To4 = 0x04060401u;  // 257^4 mod 2^32
constexpr uint32_t kPow257To8 = 0x381C0801u;  // 257^8 mod 2^32

inline uint32_t dict_key4(uint32_t window) { return hash_fin(window ^ 0x27D4EB2Fu); }
inline uint32_t dict_key8(uint32_t window) { return hash_fin(window ^ 0x85EBCA6Bu); }

// The number of the n bytes ending at end (end[0] is the newest, weight 1).
template <int N>
inline uint32_t dict_window(const uint8_t* end) {
  uint32_t x = 0, m = 1;
  for (int k = 0; k < N; ++k) {
    x += (static_cast<uint32_t>(end[-k]) + 1u) * m;
    m *= 257u;
  }
  return x;
}

}  // namespace drovik
