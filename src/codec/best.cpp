// The best-compression search. The layout follows fixed rules of the input's size (one
// chunk for small inputs; the largest chunks that keep at least 48 of them for large
// ones, a small prime pool, segment dictionaries), and the model's words are chosen by
// coding the input, or samples spread over it, with each candidate and keeping the
// smallest. Candidates are tried in a fixed order and ties keep the earlier one, so the
// choice depends on the bytes and the options only.
#include "codec/best.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codec/e8e9.h"
#include "codec/run.h"
#include "common/threads.h"
#include "format/inner.h"

namespace drovik {

namespace {

// The encoder's model configurations, the automatic choice's usual ones first.
constexpr int VARIANTS[] = {239, 221, 197, 57, 131, 43, 42, 234, 238, 25};

constexpr uint64_t KIB = 1024, MIB = 1024 * 1024;
// Inputs from this size on keep at least MIN_CHUNKS chunks, so that they still decode on
// many cores; smaller ones are one chunk, coded as one stream.
constexpr uint64_t MIN_CHUNKS = 48;
constexpr uint64_t SPLIT_FROM = MIN_CHUNKS * 64 * KIB;
// Large inputs choose their model words on samples of this total size.
constexpr uint64_t SAMPLE_BYTES = 1 * MIB;
constexpr int SAMPLE_PIECES = 8;
// Trial inputs up to this size also try each model component on and off.
constexpr uint64_t SMALL_SEARCH = 512 * KIB;
// Bound of the priming samples of the main template, which the decoder primes too.
constexpr uint64_t PRIMING_BYTES = 1 * MIB;

// The largest chunk size (a power of two, 64 KiB..4 MiB) that keeps MIN_CHUNKS chunks.
uint64_t split_chunk(uint64_t S) {
  uint64_t chunk = 64 * KIB;
  while (chunk * 2 <= DVK_CHUNK_MAX && (S + chunk * 2 - 1) / (chunk * 2) >= MIN_CHUNKS) chunk *= 2;
  return chunk;
}

// Sets the layout words of p for the input size: one chunk, or split_chunk's chunks with
// a pool of a sixteenth of them, its samples bounded, and segment dictionaries of the
// preceding region.
void set_layout(DvkParams& p, uint64_t S, uint64_t chunk_opt, int32_t prime_opt) {
  uint64_t chunk = chunk_opt;
  if (chunk == 0) chunk = S < SPLIT_FROM ? std::max<uint64_t>(S, DVK_CHUNK_MIN) : split_chunk(S);
  p.chunk = chunk;
  p.chunk_auto = chunk_opt == 0;
  p.n = chunk_count_for(S, chunk);
  p.seg_span = 0;
  if (p.n <= 1) return;
  const int32_t n = static_cast<int32_t>(p.n);
  p.prime_chunks = prime_opt > 0 ? prime_opt : std::clamp(n / 16, 4, 32);
  p.prime1_chunks = prime_opt > 0 ? 0 : std::max(1, p.prime_chunks / 4);
  // Whole chunks as samples when they fit the priming bound, else a cap per chunk.
  const uint64_t per_chunk = PRIMING_BYTES / static_cast<uint64_t>(p.prime_chunks);
  p.train_chunks = p.prime_chunks;
  uint32_t cap_units = 0;  // 512-byte units, 0 = whole chunks
  if (per_chunk < chunk)
    cap_units = static_cast<uint32_t>(std::clamp<uint64_t>(per_chunk / 512, 1, 31));
  p.ext_word = (p.ext_word & 0x7FFFFFFu) | (cap_units << 27);
  // Each segment's chunks see the pool and the segment before them.
  const uint64_t span = std::max<uint64_t>(4, (4 * MIB) / chunk);
  if (span < p.n) {
    p.variant_word |= 0x40000;
    p.flags |= 12;
    p.seg_span = static_cast<int32_t>(span);
  }
}

// The model words of params for variant v, with the layout of the real input.
DvkParams candidate(const uint8_t* in, uint64_t S, const CodecOptions& opts, int v) {
  DvkParams p = auto_params(in, S, opts.chunk, opts.prime_chunks, nullptr, v);
  set_layout(p, S, opts.chunk, opts.prime_chunks);
  return p;
}

// The same model words laid out for a trial input of `size` bytes as one chunk.
EncodeChoice trial_choice(const EncodeChoice& c, uint64_t size) {
  EncodeChoice t = c;
  t.p.chunk = std::clamp<uint64_t>(size, DVK_CHUNK_MIN, DVK_CHUNK_MAX);
  t.p.chunk_auto = false;
  t.p.n = chunk_count_for(size, t.p.chunk);
  t.p.prime_chunks = t.p.n > 1 ? 4 : 0;
  t.p.prime1_chunks = t.p.n > 1 ? 1 : 0;
  t.p.train_chunks = t.p.prime_chunks;
  t.p.seg_span = 0;
  return t;
}

// Size of the archive of `in` under choice c, from a quiet run of its own on one thread.
uint64_t archive_size(const std::vector<uint8_t>& in, const EncodeChoice& c,
                      const drovik::RunSettings& base) {
  drovik::RunSettings s = base;
  s.verbose = false;
  s.timing = false;
  s.log = nullptr;
  s.progress = nullptr;
  s.cpu_threads = 1;
  s.cpu_threads_set = true;
  drovik::RunContext ctx(s);
  CodecRun run(ctx);
  CodecOptions o;
  run.opts = &o;
  run.choice = &c;
  init_run_tables(run, 2);
  std::vector<uint8_t> work(in), out;
  std::string error;
  if (dvk_compress(run, work, out, error) != 0) return UINT64_MAX;
  return out.size();
}

// What the candidates are tried on: the whole input, or pieces spread over it.
std::vector<uint8_t> trial_input(const uint8_t* in, uint64_t S) {
  if (S <= SAMPLE_BYTES) return std::vector<uint8_t>(in, in + S);
  std::vector<uint8_t> sample;
  sample.reserve(SAMPLE_BYTES);
  const uint64_t piece = SAMPLE_BYTES / SAMPLE_PIECES;
  for (int i = 0; i < SAMPLE_PIECES; i++) {
    const uint64_t at = (S - piece) * static_cast<uint64_t>(i) / (SAMPLE_PIECES - 1);
    sample.insert(sample.end(), in + at, in + at + piece);
  }
  return sample;
}

// Index of the smallest size; the first of equals.
size_t smallest(const std::vector<uint64_t>& sizes) {
  return static_cast<size_t>(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
}

}  // namespace

EncodeChoice choose_best(const uint8_t* in, uint64_t S, const CodecOptions& opts,
                         const drovik::RunSettings& settings, int workers, drovik::Notes* notes) {
  EncodeChoice best;
  best.p = candidate(in, S, opts, 0);
  if (S == 0) return best;
  const std::vector<uint8_t> sample = trial_input(in, S);
  const bool one_chunk = best.p.n <= 1;
  // Each trial holds a few model states; twelve at once bound the memory.
  const int lanes = std::clamp(workers, 1, 12);
  auto sizes_of = [&](const std::vector<EncodeChoice>& cands) {
    std::vector<uint64_t> sizes(cands.size(), UINT64_MAX);
    drovik::parallel_for(cands.size(), lanes, [&](int, size_t i) {
      sizes[i] = archive_size(sample, trial_choice(cands[i], sample.size()), settings);
    });
    return sizes;
  };

  // The variant, with all that the automatic choice derives from it.
  std::vector<EncodeChoice> cands;
  for (int v : VARIANTS) {
    EncodeChoice c;
    c.p = candidate(in, S, opts, v);
    cands.push_back(c);
  }
  std::vector<uint64_t> sizes = sizes_of(cands);
  best = cands[smallest(sizes)];
  uint64_t best_size = *std::min_element(sizes.begin(), sizes.end());
  drovik::add_note(notes, "best variant%u %llu bytes on %zu sample bytes\n",
                   static_cast<unsigned>(best.p.variant_word >> 24),
                   static_cast<unsigned long long>(best_size), sample.size());

  // Then single changes of the winner, all in one round: the learning rate, the table
  // size, the final estimator's weight, the model's optional parts (per-component
  // estimators, flags bit 0; the match finder's option, bit 2; the match modes, bits 3
  // and 4) and, for one chunk, the filter (the chunked layout keeps its own trial). The
  // best change of each group is then tried together with the others.
  // Small inputs, where trials are cheap, refine twice from the new winner.
  const int rounds = sample.size() <= SMALL_SEARCH ? 2 : 1;
  for (int round = 0; round < rounds; round++) {
    struct Change {
      int group;
      EncodeChoice c;
    };
    std::vector<Change> changes;
    for (float f : {0.5f, 0.7f, 1.4f, 2.0f}) {
      Change ch{0, best};
      ch.c.p.learning_rate = best.p.learning_rate * f;
      changes.push_back(ch);
    }
    // Larger tables double every state; only a one-chunk layout, which decodes with a few
    // states instead of one per worker, stays within twice the default's memory.
    if (one_chunk && (best.p.tbits & 31) < 20) {
      Change ch{1, best};
      ch.c.p.tbits += 1;
      changes.push_back(ch);
    }
    for (uint32_t w = 0; w <= 4; w++) {
      if (w == (best.p.ext_word & 0xFF)) continue;
      Change ch{2, best};
      ch.c.p.ext_word = (best.p.ext_word & ~0xFFu) | w;
      changes.push_back(ch);
    }
    for (uint32_t bit : {1u, 4u, 8u, 16u}) {
      Change ch{3, best};
      ch.c.p.flags ^= bit;
      changes.push_back(ch);
    }
    if (one_chunk && e8e9_gate(in, S).pass)
      for (int e : {0, 1}) {
        Change ch{4, best};
        ch.c.e8e9 = e;
        changes.push_back(ch);
      }
    // One component switched off or on (variant word bits 0..17), for inputs small enough
    // that the extra trials cost little.
    if (sample.size() <= SMALL_SEARCH)
      for (uint32_t k = 0; k < 18; k++) {
        Change ch{5, best};
        ch.c.p.variant_word ^= 1u << k;
        changes.push_back(ch);
      }
    std::vector<EncodeChoice> singles;
    for (const Change& ch : changes) singles.push_back(ch.c);
    const std::vector<uint64_t> single_sizes = sizes_of(singles);
    // The winner of each group, when it beats the variant's winner.
    constexpr int GROUPS = 6;
    int pick[GROUPS] = {-1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < changes.size(); i++) {
      const int g = changes[i].group;
      if (single_sizes[i] < best_size &&
          (pick[g] < 0 || single_sizes[i] < single_sizes[static_cast<size_t>(pick[g])]))
        pick[g] = static_cast<int>(i);
    }
    EncodeChoice combined = best;
    int picked = 0;
    size_t best_single = SIZE_MAX;
    for (int g = 0; g < GROUPS; g++) {
      if (pick[g] < 0) continue;
      const EncodeChoice& c = changes[static_cast<size_t>(pick[g])].c;
      if (g == 0) combined.p.learning_rate = c.p.learning_rate;
      if (g == 1) combined.p.tbits = c.p.tbits;
      if (g == 2) combined.p.ext_word = (combined.p.ext_word & ~0xFFu) | (c.p.ext_word & 0xFF);
      if (g == 3) combined.p.flags = c.p.flags;
      if (g == 4) combined.e8e9 = c.e8e9;
      if (g == 5) combined.p.variant_word ^= (c.p.variant_word ^ best.p.variant_word) & 0x3FFFFu;
      picked++;
      if (best_single == SIZE_MAX ||
          single_sizes[static_cast<size_t>(pick[g])] < single_sizes[best_single])
        best_single = static_cast<size_t>(pick[g]);
    }
    if (picked > 0) {
      best = singles[best_single];
      best_size = single_sizes[best_single];
    }
    if (picked > 1) {
      const uint64_t together = sizes_of({combined})[0];
      if (together < best_size) {
        best = combined;
        best_size = together;
      }
    }
    drovik::add_note(notes, "best refined %llu bytes (%d changes)\n",
                     static_cast<unsigned long long>(best_size), picked);
    if (picked == 0) break;
  }
  drovik::add_note(notes,
                   "best chunk%llu x %llu, prime %d/%d, train %d, span %d, variant%u, tbits 0x%x, "
                   "ext 0x%x, lr %.5f, e8e9 %d\n",
                   static_cast<unsigned long long>(best.p.chunk),
                   static_cast<unsigned long long>(best.p.n), best.p.prime_chunks,
                   best.p.prime1_chunks, best.p.train_chunks, best.p.seg_span,
                   static_cast<unsigned>(best.p.variant_word >> 24), best.p.tbits, best.p.ext_word,
                   static_cast<double>(best.p.learning_rate), best.e8e9);
  return best;
}

}  // namespace drovik
