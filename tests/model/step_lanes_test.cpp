// The scalar and the vector form of the bit step's element-wise work give the same bits:
// lane by lane on edge values, and as whole coded streams compared state byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "model/gen1/step_lanes.h"
#include "common/fixtures.h"
#include "common/shared_data.h"
#include "model/util.h"

using namespace drovik;

namespace {

template <class L>
void counters_all(std::vector<uint16_t>& out, uint32_t y, const uint16_t* keep) {
  alignas(16) uint16_t sv[kSlotLanes], nv[kSlotLanes];
  out.clear();
  for (uint32_t base = 0; base < 65536; base += kSlotLanes) {
    for (int n = 0; n < kSlotLanes; n++) sv[n] = static_cast<uint16_t>((base + n) & 0xFFFF);
    L::template counters<18>(sv, keep, y, nv);
    out.insert(out.end(), nv, nv + 18);
  }
}

uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A stream coded in one form: the payload or decoded bytes, the state buffer, the registers.
struct Coded {
  std::vector<uint8_t> buf, bytes;
  uint64_t size = 0;
  State s;
};

Coded code(StepForm form, const mt::Cfg& c, const std::vector<uint8_t>& tmpl, int dir,
           const std::vector<uint8_t>& data, const std::vector<uint8_t>& payload, const Tabs& t) {
  Coded r;
  r.buf = tmpl;
  const int nm = nm_of_mask(c.words.variant_word), nmix = nmix_of_mask(c.words.variant_word);
  bind_state(r.s, r.buf.data(), static_cast<int>(c.words.tbits), nmix, nm);
  setup_state(r.s, c.words);
  for (int i = 0; i < 128; i++) r.s.mm1_cnt[i] = r.s.mm2_cnt[i] = CountPair{2, 2};
  if (dir == 1) {
    r.bytes.assign(data.size(), 0);
    r.s.hist = r.bytes.data();
    code_stream_form(form, r.s, t, 1, data.size(), nullptr, 0, payload.data(), payload.size());
  } else {
    r.s.hist = const_cast<uint8_t*>(data.data());
    if (dir == 0) r.bytes.assign(data.size() * 2 + 64, 0);
    r.size = code_stream_form(form, r.s, t, dir, data.size(), dir == 0 ? r.bytes.data() : nullptr,
                              r.bytes.size(), nullptr, 0);
    if (dir == 0) r.bytes.resize(r.size);
  }
  return r;
}

void expect_same(const Coded& a, const Coded& b, const std::string& what) {
  EXPECT_EQ(a.size, b.size) << what;
  EXPECT_TRUE(a.bytes == b.bytes) << what;
  EXPECT_TRUE(a.buf == b.buf) << what << ": state buffers differ";
  EXPECT_EQ(0, std::memcmp(a.s.roll_ring, b.s.roll_ring, sizeof a.s.roll_ring)) << what;
  EXPECT_EQ(a.s.word, b.s.word) << what;
  EXPECT_EQ(a.s.m1.ptr, b.s.m1.ptr) << what;
  EXPECT_EQ(a.s.m1.len, b.s.m1.len) << what;
  EXPECT_EQ(a.s.m2.ptr, b.s.m2.ptr) << what;
  EXPECT_EQ(a.s.m2.len, b.s.m2.len) << what;
}

}  // namespace

TEST(StepLanes, CountersAgreeOnEverySlotValue) {
  alignas(16) uint16_t keep[kSlotLanes] = {};
  for (int n = 0; n < 18; n++) keep[n] = n % 5 == 2 ? 0 : 0xFFFF;
  for (uint32_t y : {0u, 1u}) {
    std::vector<uint16_t> a, b;
    counters_all<ScalarLanes>(a, y, keep);
    counters_all<VectorLanes>(b, y, keep);
    ASSERT_EQ(a, b) << "bit " << y;
  }
  // The rule itself at its corners: capped counts, the halving just past 319, a zeroed lane.
  alignas(16) uint16_t sv[kSlotLanes] = {}, nv[kSlotLanes];
  sv[0] = 0xFF00 | 0x40;     // n1 255 (capped), n0 64: sum 319, no halving after a one
  sv[1] = 0xA0 | 0xA0 << 8;  // 160 + 160 = 320 before, 321 after: halves
  sv[2] = 0x1234;            // keep 0: written as zero
  VectorLanes::counters<18>(sv, keep, 1, nv);
  EXPECT_EQ(nv[0], 0xFF40);
  EXPECT_EQ(nv[1], (0x51 << 8) | 0x50);
  EXPECT_EQ(nv[2], 0);
}

TEST(StepLanes, WeightsAndIndexesAgreeLaneByLane) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> wd(-5.5f, 5.5f), sd(-8.0f, 8.0f), ed(-0.02f, 0.02f);
  alignas(16) float w0[kMixLanes], w1[kMixLanes], st[kMixLanes];
  for (int round = 0; round < 2000; round++) {
    for (int k = 0; k < kMixLanes; k++) {
      w0[k] = w1[k] = wd(rng);
      st[k] = sd(rng);
    }
    // Values that land exactly on a limit, signed zeros, inputs of zero.
    w0[0] = w1[0] = 5.0f;
    w0[1] = w1[1] = -5.0f;
    w0[2] = w1[2] = -0.0f;
    st[3] = 0.0f;
    st[4] = -0.0f;
    const float err = round % 3 == 0 ? 0.0f : ed(rng);
    ScalarLanes::weights<20>(w0, st, err);
    VectorLanes::weights<20>(w1, st, err);
    for (int k = 0; k < 20; k++) ASSERT_EQ(bits_of(w0[k]), bits_of(w1[k])) << round << " " << k;
  }
  alignas(16) uint32_t cx[kIndexLanes], msk[kIndexLanes], off[kIndexLanes];
  alignas(16) uint32_t j0[kIndexLanes], j1[kIndexLanes];
  for (int round = 0; round < 100; round++) {
    for (int n = 0; n < kIndexLanes; n++) {
      cx[n] = static_cast<uint32_t>(rng());
      msk[n] = (1u << (10 + n % 12)) - 1;
      off[n] = static_cast<uint32_t>(rng()) >> 4;
    }
    const uint32_t h = static_cast<uint32_t>(rng());
    ScalarLanes::indexes<18>(h, cx, msk, off, j0);
    VectorLanes::indexes<18>(h, cx, msk, off, j1);
    for (int n = 0; n < 18; n++) ASSERT_EQ(j0[n], j1[n]);
  }
}

TEST(StepLanes, BothFormsCodeTheSameStreams) {
  // Text, then a long run of one byte (saturated and halved counts), then machine code.
  std::vector<uint8_t> data = corpus_cut_or("alice29.txt", 30000, 2500, fixtures::Kind::kText);
  ASSERT_EQ(data.size(), 2500u);
  data.insert(data.end(), 1500, 'e');
  const std::vector<uint8_t> part = fixtures::generate(fixtures::Kind::kX86, 1500);
  data.insert(data.end(), part.begin(), part.end());
  std::vector<mt::Cfg> cfgs;
  for (const mt::Cfg& c : mt::encoder_configs()) {
    const std::string n = c.name;
    if (n == "v239" || n == "v197" || n == "v221" || n == "v43") cfgs.push_back(c);
  }
  ASSERT_EQ(cfgs.size(), 4u);  // 18, 19 and 20 components; v221 has non-participants
  struct Variant {
    mt::Extras extras;
    float lr;  // 0: the configuration's own
    int arith;
  };
  const Variant variants[] = {{{}, 0, 2},
                              {{true, false, false}, 0, 2},
                              {{false, false, true}, 4.0f, 2},
                              {{}, 0, 0},
                              {{true, true, false}, 0.5f, 1}};
  for (const mt::Cfg& base : cfgs) {
    for (const Variant& va : variants) {
      mt::Cfg c = base;
      c.words.set_table_bits(12);  // small tables: the same step, quicker copies
      mt::switch_on(c.words, va.extras);
      if (va.lr > 0) c.words.learning_rate = va.lr;  // drives weights onto their limits
      const Tabs t = default_tabs(va.arith);
      const mt::Model m(c);
      const std::string what = std::string(c.name) + " flags " + std::to_string(c.words.flags) +
                               " arith " + std::to_string(va.arith);
      const Coded e0 = code(StepForm::kScalar, c, m.buf, 0, data, {}, t);
      const Coded e1 = code(StepForm::kVector, c, m.buf, 0, data, {}, t);
      expect_same(e0, e1, what + " encode");
      if (va.lr > 0) {  // the limits are reached, so the test compares them too
        int at_limit = 0;
        for (int i = 0; i < m.nmix * (m.nm + 1); i++) at_limit += std::fabs(e1.s.mix_w[i]) == 5.0f;
        EXPECT_GT(at_limit, 0) << what;
      }
      const Coded d0 = code(StepForm::kScalar, c, m.buf, 1, data, e1.bytes, t);
      const Coded d1 = code(StepForm::kVector, c, m.buf, 1, data, e1.bytes, t);
      expect_same(d0, d1, what + " decode");
      EXPECT_TRUE(d1.bytes == data) << what;
      EXPECT_TRUE(d1.buf == e1.buf) << what;
      const Coded l0 = code(StepForm::kScalar, c, m.buf, 2, data, {}, t);
      const Coded l1 = code(StepForm::kVector, c, m.buf, 2, data, {}, t);
      expect_same(l0, l1, what + " learn");
      EXPECT_TRUE(l1.buf == e1.buf) << what;
    }
  }
}
