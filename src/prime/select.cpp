// Chunk selection: which chunks form the prime pool and which of them are coded cold.
// Encoder and decoder both evaluate these from header fields, so they are pure integer
// functions of their arguments.
#include <algorithm>
#include <cstdint>
#include <vector>
#include "prime/prime.h"

namespace drovik {

std::vector<int> prime_indices(int n, int k) {
  std::vector<int> v;
  if (k <= 0 || n <= 1) return v;
  const int kk = std::min(k, n);
  if (kk == 1) return {0};
  for (int i = 0; i < kk; ++i) {
    const int x = static_cast<int>(static_cast<int64_t>(i) * (n - 1) / (kk - 1));
    if (v.empty() || v.back() != x) v.push_back(x);
  }
  return v;
}

// The large-file configuration (16 local templates, 48 or 56 prime chunks, 4 cold ones)
// pins the cold chunks to a 32-point grid, so they do not move when k changes.
static bool anchor_rule(int k, int k1, int L) { return L == 16 && (k == 48 || k == 56) && k1 == 4; }

static std::vector<int> anchors_of(int n) {
  const std::vector<int> g = prime_indices(n, 32);
  const size_t m = g.size();
  if (m <= 4) return g;
  std::vector<int> a;
  for (size_t idx : {static_cast<size_t>(0), (m - 1) / 3, 2 * (m - 1) / 3, m - 1})
    if (a.empty() || a.back() != g[idx]) a.push_back(g[idx]);
  return a;
}

std::vector<int> prime_pool(int n, int k, int k1, int L) {
  if (k <= 0 || n <= 1) return {};
  std::vector<int> pool = prime_indices(n, k);
  if (anchor_rule(k, k1, L) && pool.size() == static_cast<size_t>(k)) {
    const std::vector<int> a = anchors_of(n);
    const size_t pos[4] = {0, static_cast<size_t>(k - 1) / 3, 2 * static_cast<size_t>(k - 1) / 3,
                           static_cast<size_t>(k - 1)};
    for (size_t j = 0; j < 4 && j < a.size(); ++j) pool[pos[j]] = a[j];
    std::sort(pool.begin(), pool.end());
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
  }
  return pool;
}

std::vector<int> prime1_indices(int n, int k, int k1, int L) {
  if (anchor_rule(k, k1, L)) return anchors_of(n);
  const std::vector<int> pool = prime_indices(n, k);
  const int P = static_cast<int>(pool.size());
  if (k1 <= 0 || k1 >= P) return pool;
  if (k1 == 1) return {pool[0]};
  std::vector<int> v;
  for (int i = 0; i < k1; ++i) {
    const int x = pool[static_cast<size_t>(static_cast<int64_t>(i) * (P - 1) / (k1 - 1))];
    if (v.empty() || v.back() != x) v.push_back(x);
  }
  return v;
}

}  // namespace drovik
