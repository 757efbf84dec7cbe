// Dictionary index: first entries, the three-deep history, optional tables, and the
// parallel build against the sequential one on real data.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include "common/shared_data.h"
#include "corpus.h"
#include "model/dict_key.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

struct Index {
  std::vector<int> h4, h8, p4, p8, o4, o8;
};

Index seq(const std::vector<uint8_t>& d, size_t len, int bits, bool older = true) {
  Index x;
  drovik::build_dict_index(d.data(), len, bits, x.h4, x.h8, x.p4, x.p8, older ? &x.o4 : nullptr,
                           older ? &x.o8 : nullptr);
  return x;
}

std::vector<int> filled(const std::vector<int>& t) {
  std::vector<int> v;
  for (int e : t)
    if (e != -1) v.push_back(e);
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<uint8_t> bytes(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

}  // namespace

TEST(DictIndex, FirstContextsEndAtPositionsThreeAndSeven) {
  const std::vector<uint8_t> d = bytes("0123456789");
  Index x = seq(d, 3, 12);
  EXPECT_TRUE(filled(x.h4).empty());
  EXPECT_TRUE(filled(x.h8).empty());
  EXPECT_EQ(x.h4.size(), 4096u);
  x = seq(d, 4, 12);
  EXPECT_EQ(filled(x.h4), std::vector<int>{3});
  EXPECT_TRUE(filled(x.h8).empty());
  x = seq(d, 8, 12);
  EXPECT_EQ(filled(x.h4), (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(filled(x.h8), std::vector<int>{7});
  x = seq(d, 0, 12);
  EXPECT_TRUE(filled(x.h4).empty() && filled(x.o8).empty());
}

TEST(DictIndex, KeepsTheLastThreeOccurrences) {
  const std::vector<uint8_t> d = bytes("abcdXYZWabcdQRSTabcdKLMNabcdEFGHIJKLMNOP");
  const Index x = seq(d, d.size(), 16);
  // "abcd" ends at 3, 11, 19 and 27; the first is forgotten.
  const auto it = std::find(x.h4.begin(), x.h4.end(), 27);
  ASSERT_NE(it, x.h4.end());
  const size_t s = it - x.h4.begin();
  EXPECT_EQ(x.p4[s], 19);
  EXPECT_EQ(x.o4[s], 11);
  // Two occurrences of the 8-byte context "abcdKLMN" (ending at 7 and 17) leave older empty.
  const Index y = seq(bytes("abcdKLMNxxabcdKLMN"), 18, 16);
  const auto jt = std::find(y.h8.begin(), y.h8.end(), 17);
  ASSERT_NE(jt, y.h8.end());
  EXPECT_EQ(y.p8[jt - y.h8.begin()], 7);
  EXPECT_EQ(y.o8[jt - y.h8.begin()], -1);
}

TEST(DictIndex, OlderTablesAreOptional) {
  const std::vector<uint8_t> d = corpus_file("html");
  ASSERT_FALSE(d.empty());
  const Index a = seq(d, d.size(), 14, true), b = seq(d, d.size(), 14, false);
  EXPECT_EQ(a.h4, b.h4);
  EXPECT_EQ(a.p4, b.p4);
  EXPECT_EQ(a.h8, b.h8);
  EXPECT_EQ(a.p8, b.p8);
  EXPECT_TRUE(b.o4.empty() && b.o8.empty());
  EXPECT_GT(filled(a.o4).size(), 1000u);  // a repetitive page fills the third level
}

// One deliberate large case: 5 MiB of real data split over 8 parts, and the two sizes
// around the parallel threshold.
TEST(DictIndex, ParallelBuildEqualsSequential) {
  const std::vector<uint8_t> d = corpus_mix(5u << 20);
  ASSERT_EQ(d.size(), 5u << 20);
  struct Case {
    size_t len;
    int bits, threads;
    bool older;
  } cases[] = {{5u << 20, 20, 8, true}, {4194303, 18, 3, true}, {4194304, 18, 3, false}};
  for (const Case& c : cases) {
    const Index want = seq(d, c.len, c.bits, c.older);
    Index got;
    drovik::build_dict_index_par(d.data(), c.len, c.bits, got.h4, got.h8, got.p4, got.p8, c.threads,
                                 c.older ? &got.o4 : nullptr, c.older ? &got.o8 : nullptr);
    EXPECT_TRUE(got.h4 == want.h4 && got.p4 == want.p4 && got.o4 == want.o4) << c.len;
    EXPECT_TRUE(got.h8 == want.h8 && got.p8 == want.p8 && got.o8 == want.o8) << c.len;
  }
}

// The match models hash a window from its bytes, the index from a rolling value: every
// position of distinct windows is found in the slot the models look at.
TEST(DictIndex, TheModelsKeysFindWhatTheIndexPutIn) {
  std::vector<uint8_t> d(4096);
  uint32_t x = 12345;
  for (uint8_t& b : d) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);
  }
  const int bits = 16;
  const uint32_t mask = (1u << bits) - 1;
  const Index ix = seq(d, d.size(), bits);
  auto holds = [](const std::vector<int>& a, const std::vector<int>& b, const std::vector<int>& c,
                  uint32_t s, int p) { return a[s] == p || b[s] == p || c[s] == p; };
  for (size_t p = 3; p < d.size(); ++p) {
    const int at = static_cast<int>(p);
    const uint32_t s4 = dict_key4(dict_window<4>(&d[p])) & mask;
    EXPECT_TRUE(holds(ix.h4, ix.p4, ix.o4, s4, at)) << p;
    if (p < 7) continue;
    const uint32_t s8 = dict_key8(dict_window<8>(&d[p])) & mask;
    EXPECT_TRUE(holds(ix.h8, ix.p8, ix.o8, s8, at)) << p;
  }
}
