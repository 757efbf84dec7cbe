/*
 * Measures candidate encoder choices by really coding them and comparing the archive sizes.
 * trial_input yields the bytes to try, sample_sizes codes them under each candidate through
 * archive_size, and smallest turns the sizes into an index. A failed coding counts as UINT64_MAX,
 * so it loses to any real size.
 */
#include "model/best_search.h"

#include <algorithm>

#include "common/threads.h"

namespace drovik {

namespace {

// Large inputs choose their model words on samples of this total size.
constexpr uint64_t SAMPLE_BYTES = 1024 * 1024;
constexpr int SAMPLE_PIECES = 8;

}  // namespace

uint64_t BestSearch::archive_size(const uint8_t* in, uint64_t S, const EncodeChoice& c,
                                  int threads) const {
  std::vector<uint8_t> out;
  return code(in, S, c, threads, out) ? out.size() : UINT64_MAX;
}

std::vector<uint64_t> BestSearch::sample_sizes(const std::vector<uint8_t>& sample,
                                               const std::vector<EncodeChoice>& cands,
                                               EncodeChoice (*trial)(const EncodeChoice&, uint64_t),
                                               int lanes) const {
  std::vector<uint64_t> sizes(cands.size(), UINT64_MAX);
  drovik::parallel_for(cands.size(), lanes, [&](int, size_t i) {
    // Each task writes only its own slot, so the order in which lanes finish cannot change the
    // result.
    sizes[i] = archive_size(sample.data(), sample.size(), trial(cands[i], sample.size()), 1);
  });
  return sizes;
}

std::vector<uint8_t> trial_input(const uint8_t* in, uint64_t S) {
  if (S <= SAMPLE_BYTES) return std::vector<uint8_t>(in, in + S);
  std::vector<uint8_t> sample;
  sample.reserve(SAMPLE_BYTES);
  const uint64_t piece = SAMPLE_BYTES / SAMPLE_PIECES;
  for (int i = 0; i < SAMPLE_PIECES; i++) {
    // The first piece starts at 0 and the last ends at S. For S = 8 MiB, the 128 KiB pieces start
    // 1152 KiB apart.
    const uint64_t at = (S - piece) * static_cast<uint64_t>(i) / (SAMPLE_PIECES - 1);
    sample.insert(sample.end(), in + at, in + at + piece);
  }
  return sample;
}

// Ignores the archive field, so a coded choice equals its uncoded twin.
bool same_choice(const EncodeChoice& a, const EncodeChoice& b) {
  return a.p.chunk == b.p.chunk && a.p.n == b.p.n && a.p.words == b.p.words &&
         a.p.prime_chunks == b.p.prime_chunks && a.p.prime1_chunks == b.p.prime1_chunks &&
         a.p.train_chunks == b.p.train_chunks && a.p.seg_span == b.p.seg_span && a.e8e9 == b.e8e9;
}

size_t smallest(const std::vector<uint64_t>& sizes) {
  // An empty list, or one where all codings failed, also gives 0.
  return static_cast<size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
}

}  // namespace drovik
