// The constant tables of the generation-2 model, made once by fixed integer rules: the
// bit-history state machine, squash (stretch domain to a 16-bit probability) and stretch
// (a 12-bit probability to the stretch domain).
#pragma once
#include <cstdint>

namespace drovik {

struct Model2Tables {
  // Bit histories: state 0 is the empty history; next[s][y] the state after bit y.
  int states = 0;
  uint8_t next[256][2] = {};
  uint8_t n0[256] = {}, n1[256] = {};
  // Replacement priority of a slot whose first state is s (its count of bits seen).
  uint8_t priority[256] = {};
  // Starting 22-bit probability of a one for each state.
  uint32_t start_p22[256] = {};
  // squash16[x + 2048] for x in -2048..2047 (stretch units of 1/256).
  uint16_t squash16[4096] = {};
  // stretch12[p] for p in 0..4095: the smallest x whose squash is at least p.
  int16_t stretch12[4096] = {};
  // 65536 * 2 / (2n + 3): the step of an adaptive probability seen n times.
  uint32_t rate[1024] = {};
};

const Model2Tables& model2_tables();

inline int m2_squash(const Model2Tables& t, int x) {
  x = x < -2047 ? -2047 : x > 2047 ? 2047 : x;
  return t.squash16[x + 2048];
}

}  // namespace drovik
