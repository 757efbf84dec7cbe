/*
 * Splits an archive's chunks into a primed pool and the rest, then answers geometry questions from
 * the finished plan. Words come first, since the recipe is read from them, and its local template
 * count shapes the pool and the lists cut from it. The range methods clamp to the archive size, so
 * a short last chunk or segment needs no special case.
 */
#include "prime/archive_plan.h"

#include <algorithm>

namespace drovik {

namespace {

// Keeps the order of all, so the result follows the pool's order.
std::vector<int> without(const std::vector<int>& all, const std::vector<int>& taken) {
  std::vector<int> r;
  for (int x : all)
    if (std::find(taken.begin(), taken.end(), x) == taken.end()) r.push_back(x);
  return r;
}

// Returns the ids in ascending order; every pool entry must lie in 0..n-1, because it indexes the
// flags directly.
std::vector<int> outside(uint64_t n, const std::vector<int>& pool) {
  std::vector<char> in(n, 0);
  for (int c : pool) in[static_cast<size_t>(c)] = 1;
  std::vector<int> r;
  for (uint64_t c = 0; c < n; c++)
    if (!in[c]) r.push_back(static_cast<int>(c));
  return r;
}

}  // namespace

ArchivePlan plan_archive(const InnerHeader& h) {
  ArchivePlan pl;
  pl.words = h.words.model_copy();
  pl.recipe = template_recipe(pl.words);
  pl.size = h.orig_size;
  pl.chunk = h.chunk_size;
  pl.n = h.chunk_count;
  pl.bound = chunk_bound(h.chunk_size);
  pl.train = static_cast<int>(h.train_chunks);
  pl.legacy = h.legacy_segment();
  pl.gpu_prime2 = h.prime2_on_gpu();
  const int n = static_cast<int>(pl.n), P = static_cast<int>(h.prime_chunks),
            P1 = static_cast<int>(h.prime1_chunks), L = pl.recipe.local_templates;
  pl.pool = prime_pool(n, P, P1, L);
  pl.prime1 = prime1_indices(n, P, P1, L);
  pl.prime2 = without(pl.pool, pl.prime1);
  pl.rest = outside(pl.n, pl.pool);
  // Sharing needs chunks on both sides: with rest or prime2 empty, only one group would use the
  // template.
  pl.shared_template =
      pl.legacy == 0 && L == 0 && !pl.rest.empty() && !pl.prime2.empty() &&
      main_template_is_prime_template(pl.words, pl.pool, pl.train, pl.prime1, pl.chunk, pl.size);
  pl.segment_span = L == 0 ? h.segment_span() : 0;
  pl.cold_parts = pl.words.cold_parts();
  return pl;
}

int ArchivePlan::segment_count() const {
  if (segment_span == 0) return 1;
  const uint64_t span = static_cast<uint64_t>(segment_span);
  // Rounds up, so a partial last segment counts: 10 chunks at span 4 give 3.
  return static_cast<int>((n + span - 1) / span);
}

OffsetRange ArchivePlan::segment_bytes(int s) const {
  if (segment_span == 0 || s < 1) return OffsetRange{};
  const uint64_t seg = static_cast<uint64_t>(segment_span) * chunk;
  // Segment s adds the span before its own chunks: with span 4, chunks 4..7 are segment 1 and get
  // the bytes of chunks 0..3.
  const uint64_t from = std::min<uint64_t>(static_cast<uint64_t>(s - 1) * seg, size);
  return OffsetRange{from, std::min<uint64_t>(from + seg, size)};
}

uint64_t ArchivePlan::segment_bytes_max() const {
  return std::min<uint64_t>(static_cast<uint64_t>(segment_span) * chunk, size);
}

OffsetRange ArchivePlan::chunk_bytes(int c) const {
  const uint64_t from = std::min<uint64_t>(static_cast<uint64_t>(c) * chunk, size);
  return OffsetRange{from, std::min<uint64_t>(from + chunk, size)};
}

// The recipe is compared field by field, so a new field in either struct must be added here by
// hand.
bool operator==(const ArchivePlan& a, const ArchivePlan& b) {
  const TemplateRecipe &ra = a.recipe, &rb = b.recipe;
  return a.words == b.words && ra.from_samples_alone == rb.from_samples_alone &&
         ra.passes == rb.passes && ra.sample_cap == rb.sample_cap &&
         ra.local_templates == rb.local_templates && ra.reduced_tables == rb.reduced_tables &&
         a.size == b.size && a.chunk == b.chunk && a.n == b.n && a.bound == b.bound &&
         a.train == b.train && a.legacy == b.legacy && a.gpu_prime2 == b.gpu_prime2 &&
         a.pool == b.pool && a.prime1 == b.prime1 && a.prime2 == b.prime2 && a.rest == b.rest &&
         a.shared_template == b.shared_template && a.segment_span == b.segment_span &&
         a.cold_parts == b.cold_parts;
}

}  // namespace drovik
