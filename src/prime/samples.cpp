// Training samples: d chunks picked evenly from a list, each cut to a cap, concatenated.
// build_samples lays the bytes out; train_segments describes the same layout for a
// decoder that only gets the chunks one by one.
#include <algorithm>
#include <cstring>
#include "prime/prime.h"

namespace drovik {

namespace {

// marked[j] tells whether list entry j is one of the d picked entries.
std::vector<char> pick_entries(size_t m, int d) {
  std::vector<char> marked(m, 0);
  size_t dd = (d < 0 || static_cast<size_t>(d) > m) ? m : static_cast<size_t>(d);
  if (dd == 1) marked[0] = 1;
  if (dd >= 2)
    for (size_t i = 0; i < dd; ++i) marked[i * (m - 1) / (dd - 1)] = 1;
  return marked;
}

// Bytes of chunk c inside an input of total bytes (0 past the end).
uint64_t chunk_len(int c, size_t chunk, size_t total) {
  if (c < 0) return 0;
  const uint64_t start = static_cast<uint64_t>(c) * chunk;
  if (start >= total) return 0;
  return std::min<uint64_t>(chunk, total - start);
}

// A cap of 0 keeps whole chunks; a negative cap cannot mean anything else.
uint64_t capped(uint64_t len, int cap) {
  return cap > 0 ? std::min<uint64_t>(len, static_cast<uint64_t>(cap)) : len;
}

}  // namespace

std::vector<TrainSeg> train_segments(const std::vector<int>& list, int d, size_t chunk,
                                     size_t total, int cap) {
  std::vector<TrainSeg> segs;
  const std::vector<char> marked = pick_entries(list.size(), d);
  uint64_t offset = 0;
  for (size_t j = 0; j < list.size(); ++j) {
    if (!marked[j]) continue;
    const uint64_t x = capped(chunk_len(list[j], chunk, total), cap);
    segs.push_back(TrainSeg{list[j], offset, x});
    offset += x;
  }
  return segs;
}

bool main_template_is_prime_template(const ModelWords& w, const std::vector<int>& pool, int d,
                                     const std::vector<int>& prime1, size_t chunk, size_t total) {
  const TemplateRecipe recipe = template_recipe(w);
  if (!recipe.from_samples_alone || recipe.sample_cap != 0 || prime1.empty()) return false;
  std::vector<int> sampled;
  for (const TrainSeg& g : train_segments(pool, d, chunk, total, 0)) sampled.push_back(g.chunk);
  return sampled == prime1;
}

void build_samples(const std::vector<int>& list, int d, size_t chunk, const uint8_t* input,
                   size_t total, std::vector<uint8_t>& all, std::vector<uint8_t>& samples,
                   int cap) {
  all.clear();
  samples.clear();
  const std::vector<char> marked = pick_entries(list.size(), d);
  for (size_t j = 0; j < list.size(); ++j) {
    const uint64_t len = chunk_len(list[j], chunk, total);
    const uint8_t* src = input + static_cast<uint64_t>(list[j] < 0 ? 0 : list[j]) * chunk;
    if (len == 0) continue;
    all.insert(all.end(), src, src + len);
    if (marked[j]) samples.insert(samples.end(), src, src + capped(len, cap));
  }
}

}  // namespace drovik
