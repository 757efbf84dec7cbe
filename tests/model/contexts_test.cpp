// Context values and the match finder.
#include <gtest/gtest.h>

#include "model/util.h"

using namespace drovik;

namespace {

const mt::Cfg& cfg(const char* name) {
  static std::vector<mt::Cfg> all = mt::encoder_configs();
  for (const mt::Cfg& c : all)
    if (std::string(c.name) == name) return c;
  return all[0];
}

struct Bound {
  mt::Model m;
  State s;
  explicit Bound(const mt::Cfg& c, uint32_t flags_override = 0xFFFFFFFF) : m(c) {
    bind_state(s, m.buf.data(), static_cast<int>(c.words.tbits), m.nmix, m.nm);
    ModelWords w = c.words;
    if (flags_override != 0xFFFFFFFF) w.flags = flags_override;
    setup_state(s, w);
  }
};

uint32_t F(uint32_t x) { return hash_fin(x); }

}  // namespace

TEST(Contexts, PositionZero) {
  Bound b(cfg("v25"));
  uint8_t hist[16] = {};
  b.s.hist = hist;
  uint32_t ctx[20], o2;
  base_contexts(b.s, 0, ctx, o2);
  EXPECT_EQ(ctx[1], 0xBCD5690Bu);
  EXPECT_EQ(ctx[1], F(0x9E3779B1u));
  EXPECT_EQ(ctx[2], F(0x3C6EF362u));
  EXPECT_EQ(o2, ctx[2]);
  EXPECT_EQ(b.s.o3_hash, F(0xDAA66D13u));
  EXPECT_EQ(ctx[5], F(0xF1BBCD88u));   // O8
  EXPECT_EQ(ctx[16], F(0x538453D7u));  // O7
  EXPECT_EQ(ctx[0], 0u);
  EXPECT_EQ(ctx[12], 0u);
  EXPECT_EQ(ctx[17], 0u);
  EXPECT_EQ(ctx[9], 0u);                    // S(1,3) = F(0)
  EXPECT_EQ(ctx[7], 0u);                    // WORD
  EXPECT_EQ(ctx[3], 0u);                    // WC1 = F(0)
  EXPECT_EQ(ctx[11], F(ctx[2] * 257 + 0));  // P2 with an empty next-byte table
  Bound k(cfg("v57"));
  k.s.hist = hist;
  base_contexts(k.s, 0, ctx, o2);
  EXPECT_EQ(ctx[4], F(0));   // K9(3): class of c1 = 0 and c3 = 0
  EXPECT_EQ(ctx[10], F(0));  // K4(3)
}

TEST(Contexts, PositionFiveAndColumn300) {
  Bound b(cfg("v25"));
  std::vector<uint8_t> hist = {'H', 'e', 'l', 'l', 'o', ' ', 0, 0};
  b.s.hist = hist.data();
  learn_range(b.s, default_tabs(), 0, 5);
  uint32_t roll = 0;
  for (int i = 0; i < 5; i++) roll = roll * 257 + hist[i] + 1;
  EXPECT_EQ(b.s.roll_ring[4], roll);
  uint32_t ctx[20], o2;
  base_contexts(b.s, 5, ctx, o2);
  EXPECT_EQ(ctx[5], F(roll ^ 0xF1BBCD88u));        // O8 = hash of all five bytes
  EXPECT_EQ(ctx[6], F('o' << 16 | 'l' << 8 | 0));  // S(1,2,6), c6 missing = 0
  EXPECT_EQ(ctx[7], b.s.word);
  EXPECT_NE(b.s.word, 0u);
  EXPECT_EQ(ctx[3], F(b.s.word * 257 + 'o'));
  // col = 300: mcol 255, col >> 1 = 150.
  b.s.col = 300;
  base_contexts(b.s, 5, ctx, o2);
  EXPECT_EQ(ctx[4], F(255 * 257 + 'o'));  // COLC1
  Bound c(cfg("v197"));
  c.s.hist = hist.data();
  c.s.col = 300;
  c.s.word2 = 0x1234;
  base_contexts(c.s, 5, ctx, o2);
  EXPECT_EQ(ctx[8], F((0x1234u * 257 + 1) * 257 + 150));  // W2K9COL(1), cls9('o') = 1
}

TEST(Contexts, P3NeedsVariantBit14) {
  Bound b(cfg("v221"));  // parent 76: bit 14 cleared
  std::vector<uint8_t> hist(64, 'a');
  b.s.hist = hist.data();
  uint32_t ctx[20], o2;
  base_contexts(b.s, 10, ctx, o2);
  EXPECT_EQ(ctx[14], 0u);
  Bound c(cfg("v57"));
  c.s.hist = hist.data();
  base_contexts(c.s, 10, ctx, o2);
  EXPECT_EQ(ctx[14], F(c.s.o3_hash * 257 + 0));
}

TEST(ByteDone, WordsAndColumns) {
  Bound b(cfg("v25"));
  std::vector<uint8_t> h(40, 'x');
  h[0] = 'a';
  h[1] = 'b';
  h[2] = '.';
  b.s.hist = h.data();
  for (int pos = 0; pos < 3; pos++) byte_done(b.s, h[pos], pos, 0, 0);
  uint32_t w = F(F('a') * 33 + 'b');
  EXPECT_EQ(b.s.word1, w);
  EXPECT_EQ(b.s.word, 0u);
  h[10] = '\n';
  h[25] = '\n';
  for (int pos = 3; pos <= 20; pos++) byte_done(b.s, h[pos], pos, 0, 0);
  EXPECT_EQ(b.s.col, 10);  // a newline at 10 starts the count again
  for (int pos = 21; pos <= 25; pos++) byte_done(b.s, h[pos], pos, 0, 0);
  EXPECT_EQ(b.s.col, 0);
  byte_done(b.s, h[26], 26, 0, 0);
  EXPECT_EQ(b.s.col, 1);
}

namespace {
// Runs byte_done over h with both matches cleared before each byte (so each byte searches).
void run_fresh_searches(State& s, std::vector<uint8_t>& h, int upto) {
  s.hist = h.data();
  for (int pos = 0; pos <= upto; pos++) {
    s.m1.ptr = s.m2.ptr = -1;
    s.m1.len = s.m2.len = 0;
    byte_done(s, h[pos], pos, 0, 0);
  }
}
std::vector<uint8_t> noise(int n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}
}  // namespace

TEST(MatchFinder, Repeat24And8) {
  std::vector<uint8_t> x = noise(24, 1), y = noise(20, 2);
  std::vector<uint8_t> h = x;
  h.insert(h.end(), y.begin(), y.end());
  h.insert(h.end(), x.begin(), x.end());
  Bound b(cfg("v25"));
  run_fresh_searches(b.s, h, static_cast<int>(h.size()) - 1);
  EXPECT_EQ(b.s.m1.len, 24);
  EXPECT_EQ(b.s.m1.ptr, 24);
  EXPECT_EQ(b.s.m1.in_dict, 0);
  EXPECT_EQ(b.s.m2.len, 4);
  EXPECT_EQ(b.s.m2.ptr, 24);
  // Only the last 8 bytes repeat.
  std::vector<uint8_t> h2 = x;
  h2.insert(h2.end(), y.begin(), y.end());
  h2.insert(h2.end(), x.begin() + 16, x.end());
  Bound c(cfg("v25"));
  run_fresh_searches(c.s, h2, static_cast<int>(h2.size()) - 1);
  EXPECT_EQ(c.s.m1.len, 8);
  EXPECT_EQ(c.s.m1.ptr, 24);
}

TEST(MatchFinder, EarlyPositions) {
  std::vector<uint8_t> h(16, 'a');
  Bound b(cfg("v25"));
  b.s.hist = h.data();
  for (int pos = 0; pos <= 2; pos++) {
    byte_done(b.s, h[pos], pos, 0, 0);
    EXPECT_EQ(b.s.m1.len, 0) << pos;
    EXPECT_EQ(b.s.m2.len, 0) << pos;
  }
  byte_done(b.s, h[3], 3, 0, 0);  // first order-4 key: nothing earlier
  EXPECT_EQ(b.s.m1.len, 0);
  byte_done(b.s, h[4], 4, 0, 0);  // "aaaa" ending at 3 is found
  EXPECT_EQ(b.s.m1.len, 4);
  EXPECT_EQ(b.s.m1.ptr, 4);
  EXPECT_EQ(b.s.m2.len, 4);
  // Order-4 only up to position 6: the order-8 tables stay empty.
  for (int pos = 5; pos <= 6; pos++) byte_done(b.s, h[pos], pos, 0, 0);
  int used = 0;
  for (int i = 0; i < (1 << 17); i++) used += b.s.mf_tab[1][i] != -1;
  EXPECT_EQ(used, 0);
  byte_done(b.s, h[7], 7, 0, 0);
  used = 0;
  for (int i = 0; i < (1 << 17); i++) used += b.s.mf_tab[1][i] != -1;
  EXPECT_EQ(used, 1);
}

TEST(MatchFinder, OptionsOffUseOnlyLatestTables) {
  std::vector<uint8_t> x = noise(200, 7);
  x.insert(x.end(), x.begin(), x.begin() + 100);
  Bound b(cfg("v25"), 0);  // variant word without bit 18, flags 0
  ASSERT_EQ(b.s.mf_keep_prev, 0);
  ASSERT_EQ(b.s.mf_keep_older, 0);
  run_fresh_searches(b.s, x, static_cast<int>(x.size()) - 1);
  for (int t : {2, 3})
    for (int i = 0; i < (1 << 17); i++) ASSERT_EQ(b.s.mf_tab[t][i], -1);
  for (int t : {0, 1})
    for (int i = 0; i < (1 << 16); i++) ASSERT_EQ(b.s.mf_aux[t][i], -1);
  EXPECT_GT(b.s.m1.len, 0);
  // With both options (flags bit 2) the other levels fill.
  Bound c(cfg("v43"));
  ASSERT_EQ(c.s.mf_keep_prev, 1);
  ASSERT_EQ(c.s.mf_keep_older, 1);
  std::vector<uint8_t> y(300, 'z');
  run_fresh_searches(c.s, y, 299);
  int used = 0;
  for (int i = 0; i < (1 << 16); i++) used += c.s.mf_aux[1][i] != -1;
  EXPECT_GT(used, 0);
}

TEST(MatchFinder, DictionaryCandidates) {
  std::vector<uint8_t> dict = noise(4000, 11);
  // Index over the dictionary: key8 of the 8 bytes ending at p -> p.
  mt::Dict d;
  d.bytes = dict;
  d.param = 0xFFFF;
  for (int i = 0; i < 6; i++) d.idx[i].assign(0x10000, -1);
  uint32_t e = 0, E[16] = {};
  for (int p = 0; p < static_cast<int>(dict.size()); p++) {
    e = e * 257 + dict[p] + 1;
    E[p & 15] = e;
    auto R = [&](int i) { return i < 0 ? 0u : E[i & 15]; };
    if (p >= 3) d.idx[0][F((e - R(p - 4) * 0x04060401u) ^ 0x27D4EB2Fu) & 0xFFFF] = p;
    if (p >= 7) d.idx[1][F((e - R(p - 8) * 0x381C0801u) ^ 0x85EBCA6Bu) & 0xFFFF] = p;
  }
  std::vector<uint8_t> h = noise(50, 3);
  h.insert(h.end(), dict.begin() + 1000, dict.begin() + 1030);
  Bound b(cfg("v25"), 0);
  b.s.dict = d.bytes.data();
  b.s.dict_len = static_cast<int>(d.bytes.size());
  for (int i = 0; i < 6; i++) b.s.dict_idx[i] = d.idx[i].data();
  b.s.dict_param = d.param;
  run_fresh_searches(b.s, h, static_cast<int>(h.size()) - 1);
  EXPECT_EQ(b.s.m1.in_dict, 1);
  EXPECT_EQ(b.s.m1.ptr, 1030);
  EXPECT_EQ(b.s.m1.len, 24);
}

// Variants with a skip length leave the finder alone while both matches go on and match 1 is
// long enough; the others look up (and so write the latest order-8 table) at every byte.
TEST(MatchFinder, SkipWhileBothMatchesGoOn) {
  const struct {
    const char* config;
    bool skips;
  } cases[] = {{"v25", false}, {"v197", false}, {"v221", true},
               {"v234", true}, {"v238", true},  {"v239", true}};
  std::vector<uint8_t> h = noise(64, 9);
  h.insert(h.end(), h.begin(), h.end());  // the second half repeats the first
  for (const auto& c : cases) {
    Bound b(cfg(c.config));
    b.s.hist = h.data();
    for (int pos = 0; pos < static_cast<int>(h.size()); pos++) byte_done(b.s, h[pos], pos, 0, 0);
    EXPECT_EQ(b.s.m1.len, 64) << c.config;  // found at 71 with 8 bytes, then went on
    int second_half = 0;                    // latest order-8 entries that the second half wrote
    for (int i = 0; i < (1 << 17); i++) second_half += b.s.mf_tab[1][i] >= 64;
    if (c.skips)
      EXPECT_EQ(second_half, 8) << c.config;  // 64..71: until the match of 71 is 9 long
    else
      EXPECT_GE(second_half, 60) << c.config;
  }
}
