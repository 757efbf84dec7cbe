// x86 CALL/JMP operand filter and its statistics gate.
#include "codec/e8e9.h"

#include <algorithm>
#include <cmath>

namespace drovik {

namespace {

// Both directions scan the same way: an opcode's four operand bytes are skipped, so the
// inverse finds exactly the positions the forward pass converted.
template <bool Forward>
void e8e9_scan(uint8_t* d, size_t n) {
  if (n <= 4) return;
  size_t i = 0;
  // Stops where a full operand no longer fits, so an opcode within the last four bytes stays
  // unchanged.
  while (i + 4 < n) {
    if (d[i] == 0xE8 || d[i] == 0xE9) {
      uint32_t v = static_cast<uint32_t>(d[i + 1]) | (static_cast<uint32_t>(d[i + 2]) << 8) |
                   (static_cast<uint32_t>(d[i + 3]) << 16) |
                   (static_cast<uint32_t>(d[i + 4]) << 24);
      // The offset just past the instruction. Calls to one target become equal bytes: operand 32
      // at i = 10 gives 32 + 15 = 47, and operand 12 at i = 30 gives 12 + 35 = 47. Unsigned
      // wraparound keeps the inverse exact.
      uint32_t pos = static_cast<uint32_t>(i + 5);
      v = Forward ? v + pos : v - pos;
      d[i + 1] = static_cast<uint8_t>(v);
      d[i + 2] = static_cast<uint8_t>(v >> 8);
      d[i + 3] = static_cast<uint8_t>(v >> 16);
      d[i + 4] = static_cast<uint8_t>(v >> 24);
      i += 5;
    } else {
      i += 1;
    }
  }
}

}  // namespace

void e8e9_forward(uint8_t* data, size_t n) { e8e9_scan<true>(data, n); }
void e8e9_inverse(uint8_t* data, size_t n) { e8e9_scan<false>(data, n); }

E8Gate e8e9_gate(const uint8_t* data, size_t S, drovik::Notes* notes) {
  E8Gate g;
  size_t m = std::min<size_t>(S, 1048576);
  uint64_t hist[256] = {};
  for (size_t i = 0; i < m; i++) hist[data[i]]++;
  uint64_t printable = 0;
  for (int b = 9; b <= 13; b++) printable += hist[b];
  for (int b = 32; b <= 126; b++) printable += hist[b];
  uint64_t zeros = hist[0];
  if (m > 0) {
    g.printable = static_cast<double>(printable) / static_cast<double>(m);
    g.zero = static_cast<double>(zeros) / static_cast<double>(m);
    double h = 0;
    for (int b = 0; b < 256; b++) {
      // Absent values are skipped because log2(0) would turn the sum into NaN.
      if (!hist[b]) continue;
      double q = static_cast<double>(hist[b]) / static_cast<double>(m);
      h -= q * std::log2(q);
    }
    g.entropy = h;
  }
  // Integer forms of the two limits, free of rounding. For m = 1000, printable must be below 600
  // and zeros above 20. Empty input fails, as 0 < 0 is false.
  g.pass = printable * 5 < static_cast<uint64_t>(m) * 3 && static_cast<uint64_t>(m) < zeros * 50;
  if (!g.pass)
    drovik::add_note(notes, "e8e9 auto: stats gate off printable=%.3f zero=%.3f\n", g.printable,
                     g.zero);
  return g;
}

}  // namespace drovik
