// Model 2's per-stream registers: the layout fields and the histories the contexts read, at
// offset 0 of its state buffer (docs/format-v2-model.md section 4 gives their order).
#pragma once
#include <cstdint>

namespace drovik {

constexpr uint64_t kRegsBytes = 4096;

struct Model2Regs {
  uint32_t ctx_bits, match_bits, mixer_rate, sse_shift, flags, stride;
  uint32_t c4, c8, c12, c16;   // the last 16 bytes, newest in the low byte of c4
  uint32_t word0, word1;       // hashes of the current and the previous word
  int32_t line0, line1;        // where the current and the previous line start
  uint32_t indent, past_lead;  // leading blanks of this line; 1 once a non-blank came
  uint32_t depth;              // brackets open, 0..15
  int32_t mptr, mlen, mdict;   // match: predicted byte's position, length, in dictionary
  int32_t rlen, rconf;         // record length and its confidence (0..15)
  int32_t last_pos[256];       // per byte value: position of its last occurrence + 1
  int32_t last_dist[256];      // per byte value: the distance between its last two
};
static_assert(sizeof(Model2Regs) <= kRegsBytes, "registers fit their page");

// The column of the byte at i in records of the detected stride (0 without one).
inline uint32_t record_column(const Model2Regs& r, uint64_t i) {
  return r.stride ? static_cast<uint32_t>(i % r.stride) : 0;
}

}  // namespace drovik
