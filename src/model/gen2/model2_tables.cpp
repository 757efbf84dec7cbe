// The generation-2 model's constant tables, made from integer rules on first use.
#include "model/gen2/model2_tables.h"

namespace drovik {

namespace {

// A history keeps counts (n0, n1) of the bits seen, the larger at most 40 and the smaller
// at most limit(larger): the longer one bit has dominated, the less of the other is kept.
int smaller_limit(int larger) {
  if (larger <= 3) return larger;
  if (larger <= 7) return 4;
  if (larger <= 15) return 3;
  if (larger <= 31) return 2;
  return 1;
}
constexpr int kMaxCount = 40;

bool allowed(int a, int b) {
  const int hi = a > b ? a : b, lo = a > b ? b : a;
  return hi <= kMaxCount && lo <= smaller_limit(hi);
}

// Squash at the 33 knots x = -2048 + 128 k: round(65536 / (1 + e^(-(k - 16) / 2))).
constexpr uint16_t kSquashKnots[33] = {
    22,    36,    60,    98,    162,   267,   439,   720,   1179,  1921,  3108,
    4971,  7812,  11955, 17625, 24743, 32768, 40793, 47911, 53581, 57724, 60565,
    62428, 63615, 64357, 64816, 65097, 65269, 65374, 65438, 65476, 65500, 65514};

Model2Tables make_tables() {
  Model2Tables t;
  // The states in order of (n0 + n1, n1): the pairs that the limits allow.
  int id[kMaxCount + 1][kMaxCount + 1];
  int n = 0;
  for (int total = 0; total <= 2 * kMaxCount; ++total)
    for (int b = 0; b <= total; ++b) {
      const int a = total - b;
      if (a > kMaxCount || b > kMaxCount || !allowed(a, b)) {
        if (a <= kMaxCount && b <= kMaxCount) id[a][b] = -1;
        continue;
      }
      id[a][b] = n;
      t.n0[n] = static_cast<uint8_t>(a);
      t.n1[n] = static_cast<uint8_t>(b);
      ++n;
    }
  t.states = n;
  // After bit y: its count grows by one, the other one is discounted to half plus one
  // when above 2, then the pair is cut back into the allowed set.
  for (int s = 0; s < n; ++s)
    for (int y = 0; y < 2; ++y) {
      int a = t.n0[s], b = t.n1[s];
      int& mine = y ? b : a;
      int& other = y ? a : b;
      if (mine < kMaxCount) ++mine;
      if (other > 2) other = other / 2 + 1;
      if (other > smaller_limit(mine)) other = smaller_limit(mine);
      t.next[s][y] = static_cast<uint8_t>(id[a][b]);
    }
  for (int s = 0; s < n; ++s) {
    const uint32_t a = t.n0[s], b = t.n1[s];
    t.priority[s] = static_cast<uint8_t>(a + b);
    t.start_p22[s] = static_cast<uint32_t>(((2 * b + 1) << 22) / (2 * (a + b) + 2));
  }
  for (int x = -2048; x < 2048; ++x) {
    const int u = x + 2048, k = u >> 7, f = u & 127;
    const int lo = kSquashKnots[k], hi = k < 32 ? kSquashKnots[k + 1] : 65535;
    t.squash16[u] = static_cast<uint16_t>(lo + (((hi - lo) * f) >> 7));
  }
  int p = 0;
  for (int x = -2047; x <= 2047 && p < 4096; ++x) {
    const int v = t.squash16[x + 2048] >> 4;
    for (; p <= v && p < 4096; ++p) t.stretch12[p] = static_cast<int16_t>(x);
  }
  for (; p < 4096; ++p) t.stretch12[p] = 2047;
  for (int i = 0; i < 1024; ++i) t.rate[i] = static_cast<uint32_t>(131072 / (2 * i + 3));
  return t;
}

}  // namespace

const Model2Tables& model2_tables() {
  static const Model2Tables tables = make_tables();
  return tables;
}

}  // namespace drovik
