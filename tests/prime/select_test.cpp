// Chunk selection: the documented cases and the pool/prime1 subset property.
#include <gtest/gtest.h>
#include <algorithm>
#include "prime/prime.h"

using namespace drovik;

using V = std::vector<int>;

// The picks are spread from the first chunk to the last: 4 of 10 gives i * 9 / 3, so 0, 3, 6, 9.
// Asking for more than n gives each chunk once. Fewer than two chunks, or a count of zero or less,
// gives nothing.
TEST(PrimeSelect, IndicesCases) {
  struct Case {
    int n, k;
    V want;
  } cases[] = {
      {1, 5, {}},
      {10, 0, {}},
      {10, 1, {0}},
      {10, 4, {0, 3, 6, 9}},
      {5, 8, {0, 1, 2, 3, 4}},
      {3, 3, {0, 1, 2}},
      {0, 3, {}},
      {2, 2, {0, 1}},
      {10, -1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(prime_indices(c.n, c.k), c.want) << c.n << "," << c.k;
}

TEST(PrimeSelect, AnchorRuleAtHundredChunks) {
  const V pool = prime_pool(100, 48, 4, 16);
  // Even spacing of 48 picks over 100 chunks already holds 63 (30 * 99 / 47), so putting 63 in the
  // place of 65 makes a duplicate. It is dropped, which leaves 47.
  EXPECT_EQ(pool.size(), 47u);
  EXPECT_TRUE(std::is_sorted(pool.begin(), pool.end()));
  for (int a : {0, 31, 63, 99}) EXPECT_TRUE(std::count(pool.begin(), pool.end(), a)) << a;
  EXPECT_FALSE(std::count(pool.begin(), pool.end(), 65));  // replaced by the anchor 63
  EXPECT_EQ(prime1_indices(100, 48, 4, 16), (V{0, 31, 63, 99}));
  EXPECT_EQ(prime1_indices(100, 56, 4, 16), (V{0, 31, 63, 99}));  // independent of k
  // Without the rule (one local template) the cold chunks follow the pool.
  EXPECT_EQ(prime1_indices(100, 24, 4, 1), (V{0, 30, 64, 99}));
  EXPECT_EQ(prime_pool(100, 48, 4, 1), prime_indices(100, 48));
}

// A first-stage count of zero, or one that reaches the pool size of 10, means the whole pool
// rather than an empty or padded list. A count of 1 takes just the first chunk.
TEST(PrimeSelect, Prime1TakesWholePoolWhenCountOutOfRange) {
  const V pool = prime_indices(50, 10);
  EXPECT_EQ(prime1_indices(50, 10, 0, 1), pool);
  EXPECT_EQ(prime1_indices(50, 10, 10, 1), pool);
  EXPECT_EQ(prime1_indices(50, 10, 11, 1), pool);
  EXPECT_EQ(prime1_indices(50, 10, 1, 1), V{0});
  EXPECT_TRUE(prime_pool(1, 8, 2, 1).empty());
  EXPECT_TRUE(prime_pool(50, 0, 2, 1).empty());
}

TEST(PrimeSelect, Prime1IsAlwaysASubsetOfThePool) {
  for (int n = 0; n <= 260; ++n)
    for (int k : {0, 1, 2, 5, 24, 47, 48, 56, 64})
      for (int k1 : {-1, 0, 1, 2, 4, 7, 60})
        for (int L : {1, 4, 16}) {
          const V pool = prime_pool(n, k, k1, L);
          const V p1 = prime1_indices(n, k, k1, L);
          // Sorted order is checked first because the duplicate check and the binary search below
          // both depend on it.
          ASSERT_TRUE(std::is_sorted(pool.begin(), pool.end()));
          ASSERT_TRUE(std::adjacent_find(pool.begin(), pool.end()) == pool.end());
          for (int c : pool) ASSERT_TRUE(c >= 0 && c < n);
          ASSERT_TRUE(std::adjacent_find(p1.begin(), p1.end()) == p1.end());
          for (int c : p1)
            ASSERT_TRUE(std::binary_search(pool.begin(), pool.end(), c))
                << "n=" << n << " k=" << k << " k1=" << k1 << " L=" << L << " chunk " << c;
        }
}
