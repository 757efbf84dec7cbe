// Partial-byte hashes, the mode-1 run-time squash table and the default table record.
#include "model/tables.h"

#include <cmath>

namespace drovik {

// Builds lookup tables once and hands out pointers to them, so callers share static storage and
// must not free it.
void fill_partial_hashes(uint32_t* ph) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t h = i * 0xFFE6CC61u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    ph[i] = h;
  }
}

namespace {
struct SquashRT {
  int16_t v[24577];
  SquashRT() {
    // Index k stands for (k - 12288) / 1024, covering -12 to 12: k = 12288 gives 2048, and the
    // last entry truncates to 4095.
    for (int k = 0; k < 24577; k++)
      v[k] =
          static_cast<int16_t>(std::trunc(4096.0 / (std::exp(-(k - 12288) * (1.0 / 1024)) + 1.0)));
  }
};
struct DefaultTabs {
  float stretch[4096];
  uint32_t ph[256];
  DefaultTabs() {
    for (int i = 0; i < 4096; i++) stretch[i] = DVK_STRETCH[i];
    fill_partial_hashes(ph);
  }
};
}  // namespace

const int16_t* squash_table() {
  static const SquashRT t;  // thread-safe one-time initialisation
  return t.v;
}

Tabs default_tabs(int arith) {
  static const DefaultTabs d;
  Tabs t;
  t.stretch = d.stretch;
  t.ph = d.ph;
  // The squash pointer is the same for any arith value.
  t.squash = DVK_SQUASH;
  t.arith = arith;
  return t;
}

}  // namespace drovik
