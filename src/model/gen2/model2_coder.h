// The binary arithmetic coder of generation 2: a 32-bit range [lo, hi] split at a 16-bit
// probability of a one (the one takes the lower part), carry-less: a byte leaves whenever
// lo and hi agree in their top byte. The encoder ends with the fewest leading bytes of a
// value in [lo, hi] that reads back with zeros after it; the decoder reads zeros past the
// end of its input. The decoder of an undamaged stream reads at most the three bytes that
// the shortest flush (one byte) leaves to its first read of four.
#pragma once
#include <cstdint>

#include "model/coder_watch.h"

namespace drovik {

struct Model2Coder {
  static constexpr uint64_t SLACK = 3;

  uint32_t lo = 0, hi = 0xFFFFFFFFu, x = 0;
  uint8_t* out = nullptr;
  uint64_t out_cap = 0, out_pos = 0;
  const uint8_t* in = nullptr;
  uint64_t in_len = 0, in_pos = 0;
  uint64_t overread = 0;  // bytes the decoder took past the end of its input (as zeros)
  CoderWatch* watch = nullptr;

  void start_encode(uint8_t* dst, uint64_t cap) {
    out = dst;
    out_cap = cap;
  }
  void start_decode(const uint8_t* src, uint64_t len) {
    in = src;
    in_len = len;
    for (int i = 0; i < 4; ++i) x = (x << 8) | next_in();
  }
  // Encodes bit y at p16 = P(one) in 1..65535 (DIR 0), or decodes and returns it (DIR 1).
  template <int DIR>
  uint32_t code(uint32_t p16, uint32_t y) {
    const uint32_t mid = lo + static_cast<uint32_t>((static_cast<uint64_t>(hi - lo) * p16) >> 16);
    if (DIR == 1) y = x <= mid ? 1u : 0u;
    if (y)
      hi = mid;
    else
      lo = mid + 1;
    while (((lo ^ hi) & 0xFF000000u) == 0) {
      if (DIR == 0) put(static_cast<uint8_t>(hi >> 24));
      lo <<= 8;
      hi = (hi << 8) | 0xFF;
      if (DIR == 1) x = (x << 8) | next_in();
    }
    return y;
  }
  // Returns the full coded size, the bytes past out_cap counted but not stored.
  uint64_t finish_encode() {
    for (int k = 1; k <= 4; ++k) {
      const uint64_t mask = 0xFFFFFFFFull >> (8 * k);
      const uint64_t v = (static_cast<uint64_t>(lo) + mask) & ~mask;
      if (v <= hi) {
        for (int i = 0; i < k; ++i) put(static_cast<uint8_t>(v >> (24 - 8 * i)));
        break;
      }
    }
    return out_pos;
  }

 private:
  void put(uint8_t b) {
    if (out_pos < out_cap) out[out_pos] = b;
    ++out_pos;
  }
  uint32_t next_in() {
    if (in_pos < in_len) return in[in_pos++];
    ++overread;
    return 0u;
  }
};

}  // namespace drovik
