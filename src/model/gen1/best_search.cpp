// Model 1's best-compression search. The layout follows fixed rules of the input's size (one
// chunk for small inputs; the largest chunks that keep at least 16 of them for large
// ones, a small prime pool, segment dictionaries), and the model's words are chosen by
// coding the input, or samples spread over it, with each candidate and keeping the
// smallest. A last round codes the whole input with the searched choice, the default's
// automatic choice and the largest fixed chunk size, and keeps the smallest, so the mode
// is never larger than those. Candidates are tried in a fixed order and ties keep the
// earlier one, so the choice depends on the bytes and the options only.
#include "model/gen1/best_search.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "common/threads.h"
#include "format/inner.h"
#include "model/gen1/configs.h"
#include "model/gen1/params.h"

namespace drovik {

namespace {

constexpr uint64_t KIB = 1024, MIB = 1024 * 1024;
// Inputs from SPLIT_FROM on keep at least MIN_CHUNKS chunks, so that they still decode on
// several cores; smaller ones are one chunk, coded as one stream. Sixteen chunks of 1 MiB
// code a 16 MiB input 7-9% smaller than 48 chunks of 256 KiB.
constexpr uint64_t MIN_CHUNKS = 16;
constexpr uint64_t SPLIT_FROM = 3 * MIB;
// The pool the automatic choice gives inputs under WIDE_POOL_BELOW: there it often beats
// the mode's own rule (8.6% on a 4.5 MiB mix of texts), which is the better one from
// 16 MiB on, so the last round tries both; larger inputs, whose pool of large chunks
// takes the longest to code, keep the rule.
constexpr uint64_t WIDE_POOL = 16;
constexpr uint64_t WIDE_POOL_BELOW = 8 * MIB;
// The fixed layouts the last round compares with: the chunk sizes of dvk's larger presets
// (256 KiB, 1 MiB, 2 MiB), each with the automatic choice of everything else.
constexpr uint64_t FIXED_CHUNKS[] = {256 * KIB, 1 * MIB, 2 * MIB};
// Candidates of the last round coded at the same time at most.
constexpr int FINAL_LANES_MAX = 4;
// Inputs up to this size code the last round's candidates at the same time, each with a
// copy of the input.
constexpr uint64_t CONCURRENT_FINALS_MAX = 64 * MIB;
// Trial inputs up to this size also try each model component on and off.
constexpr uint64_t SMALL_SEARCH = 512 * KIB;
// Bound of the priming samples of the main template, which the decoder primes too.
constexpr uint64_t PRIMING_BYTES = 1 * MIB;

// The variants the search tries, in the order of the configuration table (each once).
std::vector<uint32_t> search_variants() {
  std::vector<uint32_t> vs;
  for (int i = 0; i < ENCODER_CONFIG_COUNT; i++) {
    const EncoderConfig& c = ENCODER_CONFIGS[i];
    const uint32_t v = c.words.variant();
    if (c.chosen && std::find(vs.begin(), vs.end(), v) == vs.end()) vs.push_back(v);
  }
  return vs;
}

// A prime pool of `pool` chunks of p (a quarter of them prime1 ones, none when the pool
// is the options'), all of them training samples, bounded to PRIMING_BYTES.
void set_pool(ChosenParams& p, int32_t pool, bool from_options) {
  p.prime_chunks = pool;
  p.prime1_chunks = from_options ? 0 : std::max(1, pool / 4);
  // Whole chunks as samples when they fit the priming bound, else a cap per chunk.
  const uint64_t per_chunk = PRIMING_BYTES / static_cast<uint64_t>(pool);
  p.train_chunks = pool;
  uint32_t cap_units = 0;  // 512-byte units, 0 = whole chunks
  if (per_chunk < p.chunk)
    cap_units = static_cast<uint32_t>(std::clamp<uint64_t>(per_chunk / 512, 1, 31));
  Model1Words w(p.words);
  w.set_sample_cap_units(cap_units);
  p.words = w;
}

// Sets the layout words of p for the input size: one chunk, or best_chunk_size's chunks with
// a pool of a sixteenth of them, and segment dictionaries of the preceding region.
void set_layout(ChosenParams& p, uint64_t S, uint64_t chunk_opt, int32_t prime_opt) {
  uint64_t chunk = chunk_opt;
  if (chunk == 0) chunk = best_chunk_size(S);
  p.chunk = chunk;
  p.chunk_auto = chunk_opt == 0;
  p.n = chunk_count_for(S, chunk);
  p.seg_span = 0;
  if (p.n <= 1) return;
  const int32_t n = static_cast<int32_t>(p.n);
  set_pool(p, prime_opt > 0 ? prime_opt : std::clamp(n / 16, 4, 32), prime_opt > 0);
  // Each segment's chunks see the pool and the segment before them.
  const uint64_t span = std::max<uint64_t>(4, (4 * MIB) / chunk);
  if (span < p.n) {
    Model1Words w(p.words);
    w.set_second_candidate(true);
    w.set_older_candidates(true);
    w.set_match_mode1_bit(true);
    p.words = w;
    p.seg_span = static_cast<int32_t>(span);
  }
}

// The model words of params for variant v, with the layout of the real input.
ChosenParams candidate(const uint8_t* in, uint64_t S, const BestSearch& coding, int v) {
  ChosenParams p = auto_params(in, S, coding.chunk, coding.prime_chunks, nullptr, v);
  set_layout(p, S, coding.chunk, coding.prime_chunks);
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

// What the last round compares on the whole input, in this order: the searched choice;
// when the pool is the mode's to choose and S < WIDE_POOL_BELOW, the same with WIDE_POOL
// prime chunks; the
// automatic choice of a run without the search (with the options' chunk size); and, when
// the chunk size is the mode's to choose, the automatic choice at each of FIXED_CHUNKS.
// Choices that code alike are tried once.
std::vector<EncodeChoice> final_candidates(const EncodeChoice& searched, const uint8_t* in,
                                           uint64_t S, const BestSearch& coding) {
  std::vector<EncodeChoice> cands{searched};
  auto add = [&](const EncodeChoice& c) {
    for (const EncodeChoice& k : cands)
      if (same_choice(k, c)) return;
    cands.push_back(c);
  };
  if (searched.p.n > 1 && coding.prime_chunks <= 0 && S < WIDE_POOL_BELOW) {
    EncodeChoice wide = searched;
    set_pool(wide.p, static_cast<int32_t>(std::min<uint64_t>(searched.p.n, WIDE_POOL)), false);
    add(wide);
  }
  auto add_auto = [&](uint64_t chunk) {
    EncodeChoice c;  // the filter left to the trial, as in a run without the search
    c.p = auto_params(in, S, chunk, coding.prime_chunks);
    add(c);
  };
  add_auto(coding.chunk);
  if (coding.chunk == 0)
    for (uint64_t chunk : FIXED_CHUNKS) add_auto(chunk);
  return cands;
}

}  // namespace

uint64_t best_chunk_size(uint64_t S) {
  if (S < SPLIT_FROM) return std::max<uint64_t>(S, DVK_CHUNK_MIN);
  // The largest power of two from 64 KiB on that keeps MIN_CHUNKS chunks.
  uint64_t chunk = 64 * KIB;
  while (chunk * 2 <= DVK_CHUNK_MAX && (S + chunk * 2 - 1) / (chunk * 2) >= MIN_CHUNKS) chunk *= 2;
  return chunk;
}

EncodeChoice context_mixing_best(const uint8_t* in, uint64_t S, const BestSearch& search) {
  const BestSearch& coding = search;
  const int workers = search.workers;
  drovik::Notes* notes = search.notes;
  EncodeChoice best;
  best.p = candidate(in, S, coding, 0);
  if (S == 0) return best;
  const std::vector<uint8_t> sample = trial_input(in, S);
  const bool one_chunk = best.p.n <= 1;
  // Each trial holds a few model states; twelve at once bound the memory.
  const int lanes = std::clamp(workers, 1, 12);
  auto sizes_of = [&](const std::vector<EncodeChoice>& cands) {
    return search.sample_sizes(sample, cands, trial_choice, lanes);
  };

  // The variant, with all that the automatic choice derives from it.
  std::vector<EncodeChoice> cands;
  for (uint32_t v : search_variants()) {
    EncodeChoice c;
    c.p = candidate(in, S, coding, static_cast<int>(v));
    cands.push_back(c);
  }
  std::vector<uint64_t> sizes = sizes_of(cands);
  best = cands[smallest(sizes)];
  uint64_t best_size = *std::min_element(sizes.begin(), sizes.end());
  drovik::add_note(notes, "best variant%u %llu bytes on %zu sample bytes\n",
                   static_cast<unsigned>(Model1Words(best.p.words).variant()),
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
      ch.c.p.words.learning_rate = best.p.words.learning_rate * f;
      changes.push_back(ch);
    }
    // Larger tables double every state; only a one-chunk layout, which decodes with a few
    // states instead of one per worker, stays within twice the default's memory.
    const Model1Words bw(best.p.words);
    // A change of the winner's model-1 words by f, in group g.
    auto change_words = [&](int g, auto f) {
      Change ch{g, best};
      Model1Words m(bw);
      f(m);
      ch.c.p.words = m;
      changes.push_back(ch);
    };
    if (one_chunk && bw.table_bits() < 20)
      change_words(1, [&](Model1Words& m) { m.set_table_bits(bw.table_bits() + 1); });
    for (int w = 0; w <= 4; w++) {
      if (w == bw.final_weight()) continue;
      change_words(2, [&](Model1Words& m) { m.set_final_weight(w); });
    }
    for (int part = 0; part < 4; part++)
      change_words(3, [&](Model1Words& m) {
        if (part == 0) m.set_component_estimators(!m.component_estimators());
        if (part == 1) m.set_older_candidates(!m.older_candidates());
        if (part == 2) m.set_match_mode1_bit(!m.match_mode1_bit());
        if (part == 3) m.set_match_mode2_bit(!m.match_mode2_bit());
      });
    if (one_chunk && search.filter_gate(in, S))
      for (int e : {0, 1}) {
        Change ch{4, best};
        ch.c.e8e9 = e;
        changes.push_back(ch);
      }
    // One component switched off or on (variant word bits 0..17), for inputs small enough
    // that the extra trials cost little.
    if (sample.size() <= SMALL_SEARCH)
      for (int k = 0; k < 18; k++)
        change_words(5, [&](Model1Words& m) { m.set_component(k, !bw.component_on(k)); });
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
      Model1Words m(combined.p.words);
      const Model1Words cw(c.p.words);
      if (g == 0) m.learning_rate = cw.learning_rate;
      if (g == 1) m.tbits = cw.tbits;
      if (g == 2) m.set_final_weight(cw.final_weight());
      if (g == 3) m.flags = cw.flags;
      if (g == 4) combined.e8e9 = c.e8e9;
      if (g == 5)
        m.set_component_mask(m.component_mask() ^ cw.component_mask() ^ bw.component_mask());
      combined.p.words = m;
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

  // The searched choice against the layouts a run without the search would take, on the
  // whole input: the sample trials above only estimate, this round decides.
  const std::vector<EncodeChoice> finals = final_candidates(best, in, S, coding);
  if (finals.size() > 1) {
    // All at once, the threads shared out, so that their serial stages (priming, the
    // prime chunks) overlap; one at a time when copies of a large input would not fit.
    const int final_lanes =
        S <= CONCURRENT_FINALS_MAX ? std::min(static_cast<int>(finals.size()), FINAL_LANES_MAX) : 1;
    const int each = std::max(1, workers / final_lanes);
    // The smallest archive so far is kept, so that the encoder need not code it again.
    std::vector<uint64_t> final_sizes(finals.size(), UINT64_MAX);
    std::vector<uint8_t> kept;
    size_t kept_index = finals.size();
    std::mutex kept_mu;
    drovik::parallel_for(finals.size(), final_lanes, [&](int, size_t i) {
      std::vector<uint8_t> archive;
      if (!search.code(in, S, finals[i], each, archive)) return;
      final_sizes[i] = archive.size();
      std::lock_guard<std::mutex> lk(kept_mu);
      if (kept_index == finals.size() || archive.size() < kept.size() ||
          (archive.size() == kept.size() && i < kept_index)) {
        kept.swap(archive);
        kept_index = i;
      }
    });
    const size_t k = smallest(final_sizes);
    drovik::add_note(notes, "best final %zu of %zu: %llu bytes (searched %llu)\n", k + 1,
                     finals.size(), static_cast<unsigned long long>(final_sizes[k]),
                     static_cast<unsigned long long>(final_sizes[0]));
    best = finals[k];
    if (kept_index == k) best.archive.swap(kept);
  }
  drovik::add_note(
      notes,
      "best chunk%llu x %llu, prime %d/%d, train %d, span %d, variant%u, tbits 0x%x, "
      "ext 0x%x, lr %.5f, e8e9 %d\n",
      static_cast<unsigned long long>(best.p.chunk), static_cast<unsigned long long>(best.p.n),
      best.p.prime_chunks, best.p.prime1_chunks, best.p.train_chunks, best.p.seg_span,
      static_cast<unsigned>(Model1Words(best.p.words).variant()), best.p.words.tbits,
      best.p.words.ext_word, static_cast<double>(best.p.words.learning_rate), best.e8e9);
  return best;
}

}  // namespace drovik
