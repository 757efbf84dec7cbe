// Fixed tables, the three arithmetic modes and the arithmetic coder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "model/util.h"

using namespace drovik;

// Index k stands for x = (k - 12288) / 1024, which covers -12 to 12. The result is truncated, not
// rounded: at k = 3770 the value is just below 1 and gives 0, at 3771 just above and gives 1.
// Index 24576 - k mirrors k, hence the 4095 and 4094 at the other end.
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

// The half offsets keep both ends finite: entry 0 is log(0.5 / 4095.5), not log(0). Swapping k for
// 4095 - k inverts the fraction, so the table is antisymmetric.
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
    // Goes through decimal text on purpose, since the second rounding can change the float. For k
    // = 31, 4096 / 33 is 16268815.515 steps of 2^-17 and would round up, but its nine-digit form
    // 124.121212 is 16268815.499 steps and rounds down.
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
  // Works out entry 1 by hand, with 1u as the index. The same steps applied to 0 leave 0, as
  // expected of ph[0].
  uint32_t h = 1u * 0xFFE6CC61u;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  EXPECT_EQ(ph[1], h);
  EXPECT_EQ(hash_fin(0), 0u);
  EXPECT_EQ(hash_fin(0x9E3779B1u), 0xBCD5690Bu);
}

// The first count is of zeros, the second of ones, and the result is the chance of a one in
// 4096ths with 1 added to each count. For (0, 255), 256 * 4096 / 257 truncates to 4080; for (255,
// 0), 4096 / 257 truncates to 15.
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
  // The reciprocal is indexed by the sum of the counts: entry 8 is 4096 / 10, so 6 * 409.6
  // truncates to 2457.
  EXPECT_EQ(cp_prob16(3, 5, 1), (int)((float)6 * ENT16_INV_H[8]));
  EXPECT_EQ(cp_prob8(3, 5, 0), (int)((float)6 * ENT_INV_H[8]));
}

TEST(Tables, Prob16WithoutDivisionIsExact) {
  // Sums up to 4200 run well past the 2050 entries of ENT16_INV_H, so totals on both sides of its
  // end are compared with exact integer division.
  for (uint32_t n0 = 0; n0 <= 4200; n0++)
    for (uint32_t n1 = 0; n0 + n1 <= 4200; n1++) {
      int want = static_cast<int>(((n1 + 1) << 12) / (n0 + n1 + 2));
      // With n0 = 4200 and n1 = 0 the quotient 4096 / 4202 is 0 and must be raised to 1.
      want = want < 1 ? 1 : (want > 4095 ? 4095 : want);
      ASSERT_EQ(cp_prob16(n0, n1, 2), want) << n0 << " " << n1;
    }
  EXPECT_EQ(cp_prob16(59999, 60000, 2), (int)((60001u << 12) / 120001u));
}

TEST(Tables, SquashModes) {
  // Inputs outside -12 to 12 must give the end values: scaled by 1024, 12.5 would land 512 entries
  // past the table's last index.
  EXPECT_EQ(squash_p(12.5f, 2, DVK_SQUASH), 4095);
  EXPECT_EQ(squash_p(-12.5f, 2, DVK_SQUASH), 0);
  EXPECT_EQ(squash_p(12.0f, 2, DVK_SQUASH), DVK_SQUASH[24576]);
  EXPECT_EQ(squash_p(-12.0f, 2, DVK_SQUASH), DVK_SQUASH[0]);
  EXPECT_EQ(squash_p(0.0f, 2, DVK_SQUASH), 2048);
  // Mode 1 is checked against squash_table(), although DVK_SQUASH is the table passed in.
  EXPECT_EQ(squash_p(0.0f, 1, DVK_SQUASH), squash_table()[12288]);
  EXPECT_EQ(squash_p(0.0f, 0, DVK_SQUASH), 2048);
  // These values fit 32 buckets of 128 probabilities, with stretch_p reading the middle of the
  // bucket: 4095 is in bucket 31, and 31 * 128 + 64 = 4032.
  EXPECT_EQ(bucket_of(4095), 31);
  EXPECT_EQ(bucket_of(127), 0);
  EXPECT_EQ(stretch_p(DVK_STRETCH, 0), DVK_STRETCH[64]);
  EXPECT_EQ(stretch_p(DVK_STRETCH, 4095), DVK_STRETCH[4032]);
}

namespace {
// Parallel lists: p[i] is the probability of a one that bit y[i] is coded with, so both must have
// the same length.
struct Bits {
  std::vector<int> y, p;
};
// Returns the full coded size, which may exceed cap. The 0xAA fill and the 8 spare bytes let a
// test read out[cap] and see whether anything was stored there.
uint64_t enc(const Bits& b, std::vector<uint8_t>& out, uint64_t cap) {
  out.assign(cap + 8, 0xAA);
  uint32_t x1 = 0, x2 = 0xFFFFFFFF;
  uint64_t pos = 0;
  for (size_t i = 0; i < b.y.size(); i++)
    coder_encode(x1, x2, b.y[i], b.p[i], out.data(), cap, pos);
  return coder_flush(x1, out.data(), cap, pos);
}
// Starts from the same x1 and x2 as enc and must be given the same probabilities in the same
// order. It takes the number of bits from b.p and does not look at b.y.
std::vector<int> dec(const Bits& b, const uint8_t* in, uint64_t n) {
  uint32_t x1 = 0, x2 = 0xFFFFFFFF, x;
  uint64_t pos;
  coder_start_decode(x, in, n, pos);
  std::vector<int> y;
  for (size_t i = 0; i < b.p.size(); i++) y.push_back(coder_decode(x1, x2, x, b.p[i], in, n, pos));
  return y;
}
}  // namespace

TEST(Coder, ZeroProbabilityOneBitAndRoundTrip) {
  Bits b;
  for (int i = 0; i < 200; i++) {
    b.y.push_back((i * 7) % 3 == 0);
    b.p.push_back((i * 977) % 4096);
  }
  // Bit 0 is already a one with p = 0, by the two formulas above. This adds a second case after
  // other bits have moved the registers.
  b.y[10] = 1;
  b.p[10] = 0;  // a 1 coded with p = 0: range collapses, still decodes
  std::vector<uint8_t> out;
  uint64_t n = enc(b, out, 1 << 16);
  EXPECT_EQ(dec(b, out.data(), n), b.y);
}

TEST(Coder, CapacityKeepsCountingAndPrefixIsTrue) {
  Bits b;
  for (int i = 0; i < 400; i++) {
    b.y.push_back(i % 2);
    b.p.push_back(100);
  }
  std::vector<uint8_t> full, part;
  uint64_t n = enc(b, full, 1 << 16);
  uint64_t m = enc(b, part, 7);
  EXPECT_EQ(n, m);
  // Shows that the capacity of 7 was really exceeded, without which the checks below would prove
  // little.
  EXPECT_GT(n, 7u);
  EXPECT_EQ(0, std::memcmp(full.data(), part.data(), 7));
  EXPECT_EQ(part[7], 0xAA);  // nothing stored at or past the capacity
}

TEST(Coder, ShortInputsArePaddedWithZeros) {
  // Streams of 1..3 bytes: the decoder starts with those bytes followed by zeros.
  for (int L = 1; L <= 3; L++) {
    uint8_t in[3] = {0x12, 0x34, 0x56};
    uint32_t x;
    uint64_t pos;
    coder_start_decode(x, in, L, pos);
    // For L = 2 this builds 0x12340000. The read position must stop at L, not at the 4 bytes the
    // register holds.
    uint32_t want = 0;
    for (int i = 0; i < 4; i++) want = want << 8 | (i < L ? in[i] : 0);
    EXPECT_EQ(x, want);
    EXPECT_EQ(pos, (uint64_t)L);
  }
  // A few bits coded with high probabilities fit in the flush; decoding a truncated
  // stream reads zeros past the end without advancing.
  Bits b;
  for (int i = 0; i < 8; i++) {
    b.y.push_back(1);
    b.p.push_back(4095);
  }
  std::vector<uint8_t> out;
  uint64_t n = enc(b, out, 64);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(dec(b, out.data(), n), b.y);
}
