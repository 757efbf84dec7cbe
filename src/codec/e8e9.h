// x86 CALL/JMP operand filter (relative -> absolute and back), the statistics gate that
// decides whether to try it, and the entropy figure computed by the same pass.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/run_context.h"

namespace drovik {

// In place over the whole buffer; positions are offsets in the buffer. n <= 4: unchanged.
void e8e9_forward(uint8_t* data, size_t n);
void e8e9_inverse(uint8_t* data, size_t n);

struct E8Gate {
  bool pass = false;     // fewer than 60% printable and more than 2% zero bytes
  double printable = 0;  // fraction of the examined bytes
  double zero = 0;       // fraction of the examined bytes
  double entropy = 0;    // bits per byte of the examined bytes
};

// Looks at the first min(S, 1 MiB) bytes. Notes the "stats gate off" line when it fails.
E8Gate e8e9_gate(const uint8_t* data, size_t S, drovik::Notes* notes = nullptr);

}  // namespace drovik
