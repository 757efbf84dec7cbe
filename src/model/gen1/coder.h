// The binary arithmetic coder of the bit step: a 32-bit range [x1, x2] split at a 12-bit
// probability of a one; a byte leaves the range whenever x1 and x2 agree in their top
// byte. The encoder ends with the four bytes of x1; the decoder starts from the first four
// bytes of the stream, zeros past its end. Decoder and encoder move a byte at the same
// steps, so the decoder of an undamaged stream reads exactly the encoder's bytes: with a
// four-byte flush, nothing past the end.
#pragma once
#include <cstdint>

#include "model/coder_watch.h"

namespace drovik {

struct Coder {
  // What the generations whose archives this coder reads may leave unwritten at the end:
  // nothing in DVKB, whose flush is four bytes; the older generations' encoders are not at
  // hand, so they get the most any flush can leave to the decoder's first read.
  static constexpr uint64_t SLACK = 0;
  static constexpr uint64_t LEGACY_SLACK = 4;

  uint32_t x1 = 0, x2 = 0xFFFFFFFFu, x = 0;
  uint8_t* out = nullptr;
  uint64_t out_cap = 0, out_pos = 0;
  const uint8_t* in = nullptr;
  uint64_t in_len = 0, in_pos = 0;
  uint64_t overread = 0;  // bytes the decoder took past the end of its input (as zeros)
  CoderWatch* watch = nullptr;

  // Encoding into out: bytes at or past cap are counted but not stored.
  void start_encode(uint8_t* dst, uint64_t cap) {
    out = dst;
    out_cap = cap;
  }
  // Decoding from src: x takes the first min(4, len) bytes, zero-padded on the right.
  void start_decode(const uint8_t* src, uint64_t len) {
    in = src;
    in_len = len;
    x = 0;
    for (uint64_t i = 0; i < 4; i++) x = (x << 8) | (i < len ? src[i] : 0u);
    in_pos = len < 4 ? len : 4;
    overread = 4 - in_pos;
  }
  // The encoder's flush: the four bytes of x1, most significant first (those inside the
  // capacity). Returns the full coded size, even past the capacity.
  uint64_t finish_encode() {
    for (uint64_t i = 0; i < 4; i++)
      if (out_pos + i < out_cap) out[out_pos + i] = static_cast<uint8_t>(x1 >> (24 - 8 * i));
    return out_pos + 4;
  }
};

// Codes (DIR 0), decodes (DIR 1) or only takes (DIR 2) one bit at probability p of a one
// (0..4095); returns the bit.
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
      if (c.in_pos < c.in_len)
        b = c.in[c.in_pos++];
      else
        ++c.overread;
      c.x = (c.x << 8) | b;
    }
  }
  return y;
}

}  // namespace drovik
