// Fixed tables, the three arithmetic modes and the arithmetic coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/fixtures.h"
#include "model/gen1/coder.h"
#include "model/util.h"

using namespace drovik;

TEST(Tables, SquashRuleAndQuotedValues) {
  for (int k = 0; k < 24577; k++)
    ASSERT_EQ(DVK_SQUASH[k], (int16_t)std::trunc(4096.0 / (1.0 + std::exp(-(k - 12288) / 1024.0))))
        << k;
  EXPECT_EQ(DVK_SQUASH[3770], 0);
  EXPECT_EQ(DVK_SQUASH[3771], 1);
  EXPECT_EQ(DVK_SQUASH[24577 - 3771], 4095);
  EXPECT_EQ(DVK_SQUASH[24577 - 3772], 4094);
  EXPECT_EQ(DVK_SQUASH[12288], 2048);
  EXPECT_EQ(DVK_SQUASH[24576], 4095);
}

TEST(Tables, StretchRuleAndQuotedValues) {
  for (int k = 0; k < 4096; k++)
    ASSERT_EQ(DVK_STRETCH[k], (float)std::log((k + 0.5) / (4095.5 - k))) << k;
  EXPECT_NEAR(DVK_STRETCH[0], -9.0107908f, 1e-6);
  EXPECT_NEAR(DVK_STRETCH[4095], 9.0107908f, 1e-6);
  EXPECT_EQ(DVK_STRETCH[0], -DVK_STRETCH[4095]);
  EXPECT_NEAR(DVK_STRETCH[2047], -1.0f / 2048, 1e-9);
  EXPECT_NEAR(DVK_STRETCH[2048], 1.0f / 2048, 1e-9);
}

TEST(Tables, ReciprocalTablesNineDigitRounding) {
  int differ = 0;
  for (int k = 0; k < 514; k++) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", 4096.0 / (k + 2));
    ASSERT_EQ(ENT_INV_H[k], std::strtof(b, nullptr)) << k;
    if (ENT_INV_H[k] != static_cast<float>(4096.0 / (k + 2))) differ++;
  }
  // Rounding to nine significant digits (which gives the known entry 31) moves 7 entries
  // away from the correctly rounded quotient, whichever quotient rounding is compared.
  EXPECT_EQ(differ, 7);
  for (int k = 0; k < 2050; k++) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", 4096.0 / (k + 2));
    ASSERT_EQ(ENT16_INV_H[k], std::strtof(b, nullptr)) << k;
  }
  EXPECT_EQ(ENT_INV_H[31], 124.121208f);
  EXPECT_NE(ENT_INV_H[31], 124.121216f);
}

TEST(Tables, PartialByteHashes) {
  uint32_t ph[256];
  fill_partial_hashes(ph);
  EXPECT_EQ(ph[0], 0u);
  uint32_t h = 1u * 0xFFE6CC61u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  EXPECT_EQ(ph[1], h);
  EXPECT_EQ(hash_fin(0), 0u);
  EXPECT_EQ(hash_fin(0x9E3779B1u), 0xBCD5690Bu);
}

TEST(Tables, CountPairProbabilities) {
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(cp_prob8(0, 0, a), 2048) << a;
    EXPECT_EQ(cp_prob16(0, 0, a), 2048) << a;
  }
  EXPECT_EQ(cp_prob8(0, 255, 2), 4080);
  EXPECT_EQ(cp_prob8(255, 0, 2), 15);
  EXPECT_EQ(cp_prob16(0, 60000, 2), 4095);  // clamped at the top
  EXPECT_EQ(cp_prob16(60000, 0, 2), 1);     // clamped at the bottom
  EXPECT_EQ(cp_prob16(1000, 2000, 0), (int)(((float)2001 * 4096.0f) / (float)3002));
  EXPECT_EQ(cp_prob16(3, 5, 1), (int)((float)6 * ENT16_INV_H[8]));
  EXPECT_EQ(cp_prob8(3, 5, 0), (int)((float)6 * ENT_INV_H[8]));
}

TEST(Tables, Prob16WithoutDivisionIsExact) {
  for (uint32_t n0 = 0; n0 <= 4200; n0++)
    for (uint32_t n1 = 0; n0 + n1 <= 4200; n1++) {
      int want = static_cast<int>(((n1 + 1) << 12) / (n0 + n1 + 2));
      want = want < 1 ? 1 : (want > 4095 ? 4095 : want);
      ASSERT_EQ(cp_prob16(n0, n1, 2), want) << n0 << " " << n1;
    }
  EXPECT_EQ(cp_prob16(59999, 60000, 2), (int)((60001u << 12) / 120001u));
}

TEST(Tables, SquashModes) {
  EXPECT_EQ(squash_p(12.5f, 2, DVK_SQUASH), 4095);
  EXPECT_EQ(squash_p(-12.5f, 2, DVK_SQUASH), 0);
  EXPECT_EQ(squash_p(12.0f, 2, DVK_SQUASH), DVK_SQUASH[24576]);
  EXPECT_EQ(squash_p(-12.0f, 2, DVK_SQUASH), DVK_SQUASH[0]);
  EXPECT_EQ(squash_p(0.0f, 2, DVK_SQUASH), 2048);
  EXPECT_EQ(squash_p(0.0f, 1, DVK_SQUASH), squash_table()[12288]);
  EXPECT_EQ(squash_p(0.0f, 0, DVK_SQUASH), 2048);
  EXPECT_EQ(bucket_of(4095), 31);
  EXPECT_EQ(bucket_of(127), 0);
  EXPECT_EQ(stretch_p(DVK_STRETCH, 0), DVK_STRETCH[64]);
  EXPECT_EQ(stretch_p(DVK_STRETCH, 4095), DVK_STRETCH[4032]);
}

// ---- The arithmetic coder of the bit step (model/coder.h)

namespace {

// A sequence of bits and the probability of a one each was coded with.
struct Bits {
  std::vector<int> y, p;
  void add(int bit, int prob) {
    y.push_back(bit);
    p.push_back(prob);
  }
};

// The registers after every bit, to compare the two sides step by step.
struct Trace {
  std::vector<uint64_t> regs;
  void add(uint32_t x1, uint32_t x2) { regs.push_back(static_cast<uint64_t>(x1) << 32 | x2); }
};

uint64_t enc(const Bits& b, std::vector<uint8_t>& out, uint64_t cap, Trace* trace = nullptr) {
  out.assign(cap + 8, 0xAA);
  Coder c;
  c.start_encode(out.data(), cap);
  for (size_t i = 0; i < b.y.size(); i++) {
    code_bit<0>(c, b.p[i], static_cast<uint32_t>(b.y[i]));
    if (trace) trace->add(c.x1, c.x2);
  }
  return c.finish_encode();
}

std::vector<int> dec(const Bits& b, const uint8_t* in, uint64_t n, Trace* trace = nullptr,
                     uint64_t* consumed = nullptr) {
  Coder c;
  c.start_decode(in, n);
  std::vector<int> y;
  for (size_t i = 0; i < b.p.size(); i++) {
    y.push_back(static_cast<int>(code_bit<1>(c, b.p[i], 0)));
    if (trace) trace->add(c.x1, c.x2);
  }
  if (consumed) *consumed = c.in_pos;
  return y;
}

// Bits of one kind of source: each case draws a probability, then the bit from it (or
// against it), as a model that is right, wrong or at its limits would.
enum class Source { kUniform, kCalibrated, kConfidentRight, kConfidentWrong, kExtremes };

Bits draw(Source src, int n, uint64_t seed) {
  fixtures::Rng r(seed);
  Bits b;
  for (int i = 0; i < n; i++) {
    int p = static_cast<int>(r.below(4096));
    int y = static_cast<int>(r.below(2));
    switch (src) {
      case Source::kUniform:
        break;
      case Source::kCalibrated:  // a one with probability p / 4096
        y = static_cast<int>(r.below(4096)) < p;
        break;
      case Source::kConfidentRight:  // p near 0 or 4095, and the bit it favours
        p = r.percent(50) ? static_cast<int>(r.below(8)) : 4095 - static_cast<int>(r.below(8));
        y = p >= 2048;
        break;
      case Source::kConfidentWrong:  // p near 0 or 4095, and the other bit
        p = r.percent(50) ? static_cast<int>(r.below(8)) : 4095 - static_cast<int>(r.below(8));
        y = p < 2048;
        break;
      case Source::kExtremes: {  // only the values at and next to the ends
        static const int ends[] = {0, 1, 2, 2047, 2048, 4094, 4095};
        p = ends[r.below(7)];
        break;
      }
    }
    b.add(y, p);
  }
  return b;
}

// The ideal code length of the bits in bytes. A one at probability zero collapses the
// range to one value: it costs what the range held, between 24 and 32 bits.
double ideal_bytes(const Bits& b, int collapse_bits) {
  double bits = 0;
  for (size_t i = 0; i < b.y.size(); i++) {
    const int p = b.p[i];
    bits += b.y[i] && p == 0 ? collapse_bits : -std::log2((b.y[i] ? p : 4096 - p) / 4096.0);
  }
  return bits / 8;
}

}  // namespace

TEST(Coder, RoundTripsRandomBitsAtEveryKindOfProbability) {
  const struct {
    const char* name;
    Source src;
    double slack;  // allowed excess over the ideal length, as a fraction
  } cases[] = {
      {"uniform", Source::kUniform, 0.01},
      {"calibrated", Source::kCalibrated, 0.01},
      {"confident and right", Source::kConfidentRight, 0.05},
      {"confident and wrong", Source::kConfidentWrong, 0.01},
      {"extremes", Source::kExtremes, 0.05},
  };
  for (const auto& c : cases)
    for (uint64_t seed : {1u, 2u, 3u}) {
      const Bits b = draw(c.src, 20000, seed);
      std::vector<uint8_t> out;
      Trace te, td;
      const uint64_t n = enc(b, out, 1 << 20, &te);
      uint64_t consumed = 0;
      ASSERT_EQ(dec(b, out.data(), n, &td, &consumed), b.y) << c.name << " seed " << seed;
      // The decoder follows the encoder's registers bit for bit and reads the stream to the
      // end of what the encoder shifted out.
      EXPECT_TRUE(te.regs == td.regs) << c.name;
      EXPECT_EQ(consumed, n) << c.name;
      EXPECT_LE(static_cast<double>(n), ideal_bytes(b, 32) * (1 + c.slack) + 8)
          << c.name << " seed " << seed;
      EXPECT_GE(static_cast<double>(n), ideal_bytes(b, 24) - 1) << c.name << " seed " << seed;
    }
}

TEST(Coder, RangeAcrossAByteBoundaryShrinksToOneValueAndStillDecodes) {
  // The coder shifts a byte out only when x1 and x2 agree in their top byte. Bits that keep
  // a top-byte boundary inside [x1, x2] shrink the range below 4096, where every
  // probability gives xmid = x1, down to one value; only then does the boundary leave the
  // range. The decoder must follow through those states.
  fixtures::Rng r(11);
  Bits b;
  Coder c;
  std::vector<uint8_t> sink(1 << 16);
  c.start_encode(sink.data(), sink.size());
  uint32_t &x1 = c.x1, &x2 = c.x2;
  int tiny = 0, single = 0;
  for (int i = 0; i < 20000; i++) {
    const int p = static_cast<int>(r.below(4096));
    int y = static_cast<int>(r.below(2));
    if (i % 1000 < 600) {  // an adversary for 600 bits of every 1000, random bits between
      const uint32_t boundary = x2 & 0xFF000000u;
      const uint32_t xmid = x1 + ((x2 - x1) >> 12) * static_cast<uint32_t>(p);
      if (boundary > x1) y = xmid >= boundary;
    }
    if (x2 - x1 < 4096 && (x1 ^ x2) > 0x00FFFFFFu) tiny++;
    b.add(y, p);
    code_bit<0>(c, p, static_cast<uint32_t>(y));
    if (x1 == x2) single++;
  }
  EXPECT_GT(tiny, 1000);  // the case is reached, not just possible
  EXPECT_EQ(single, 0);   // a one-value range is always shifted out at once
  std::vector<uint8_t> out;
  Trace te, td;
  const uint64_t n = enc(b, out, 1 << 16, &te);
  EXPECT_EQ(dec(b, out.data(), n, &td), b.y);
  EXPECT_TRUE(te.regs == td.regs);
}

TEST(Coder, ZeroProbabilityOneBitAndRoundTrip) {
  Bits b;
  for (int i = 0; i < 200; i++) b.add((i * 7) % 3 == 0, (i * 977) % 4096);
  b.y[10] = 1;
  b.p[10] = 0;  // a 1 coded with p = 0: range collapses, still decodes
  std::vector<uint8_t> out;
  uint64_t n = enc(b, out, 1 << 16);
  EXPECT_EQ(dec(b, out.data(), n), b.y);
}

TEST(Coder, CapacityKeepsCountingAndPrefixIsTrue) {
  Bits b;
  for (int i = 0; i < 400; i++) b.add(i % 2, 100);
  std::vector<uint8_t> full;
  const uint64_t n = enc(b, full, 1 << 16);
  EXPECT_GT(n, 9u);
  // Whatever the capacity, even inside the flush, the size counts on and the stored
  // bytes are a true prefix; nothing is stored at or past the capacity.
  for (uint64_t cap : {uint64_t{0}, uint64_t{7}, n - 3, n - 1, n}) {
    std::vector<uint8_t> part;
    EXPECT_EQ(enc(b, part, cap), n) << cap;
    EXPECT_EQ(0, std::memcmp(full.data(), part.data(), cap)) << cap;
    EXPECT_EQ(part[cap], 0xAA) << cap;
  }
}

TEST(Coder, ShortInputsArePaddedWithZeros) {
  // Streams of 0..3 bytes: the decoder starts with those bytes followed by zeros.
  for (int L = 0; L <= 3; L++) {
    uint8_t in[3] = {0x12, 0x34, 0x56};
    Coder c;
    c.x = 0xDEADBEEF;
    c.in_pos = 99;
    c.start_decode(in, L);
    uint32_t want = 0;
    for (int i = 0; i < 4; i++) want = want << 8 | (i < L ? in[i] : 0);
    EXPECT_EQ(c.x, want);
    EXPECT_EQ(c.in_pos, (uint64_t)L);
  }
  // No bits at all: the flush alone, x1 = 0.
  std::vector<uint8_t> out;
  EXPECT_EQ(enc(Bits{}, out, 64), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), std::vector<uint8_t>(4, 0));
  // A few bits coded with high probabilities fit in the flush; decoding a truncated
  // stream reads zeros past the end without advancing.
  Bits b;
  for (int i = 0; i < 8; i++) b.add(1, 4095);
  uint64_t n = enc(b, out, 64);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(dec(b, out.data(), n), b.y);
  // Trailing zero bytes carry nothing: a stream without them decodes the same, down to
  // no bytes at all for bits whose flush is all zeros.
  for (uint64_t seed : {5u, 6u, 7u, 8u}) {
    const Bits r = draw(Source::kCalibrated, 300, seed);
    n = enc(r, out, 4096);
    uint64_t m = n;
    while (m > 0 && out[m - 1] == 0) m--;
    uint64_t consumed = 0;
    EXPECT_EQ(dec(r, out.data(), m, nullptr, &consumed), r.y)
        << seed << ": " << n - m << " zero bytes dropped";
    EXPECT_EQ(consumed, m) << seed;  // the padding zeros do not move the read position
  }
  Bits ones;
  for (int i = 0; i < 1000; i++) ones.add(1, 2048);  // x1 stays 0 while x2 halves
  n = enc(ones, out, 4096);
  EXPECT_GT(n, 4u);
  EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<ptrdiff_t>(n), 0),
            static_cast<ptrdiff_t>(n));
  EXPECT_EQ(dec(ones, out.data(), 0), ones.y);
}

TEST(Coder, PinnedStream) {
  // The coded bytes of a fixed sequence: the format depends on every one of them.
  Bits b = draw(Source::kCalibrated, 30000, 42);
  const Bits extremes = draw(Source::kExtremes, 2000, 43);
  b.y.insert(b.y.end(), extremes.y.begin(), extremes.y.end());
  b.p.insert(b.p.end(), extremes.p.begin(), extremes.p.end());
  std::vector<uint8_t> out;
  const uint64_t n = enc(b, out, 1 << 16);
  EXPECT_EQ(n, 4150u);
  EXPECT_EQ(sha256_hex(out.data(), n),
            "3bc8d1de2e13207463d36363acadd18c812e45cafb99fce77c42f0dda83fc85b");
}
