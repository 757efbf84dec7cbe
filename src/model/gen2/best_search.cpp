// Model 2's best-compression search: its automatic choice, single changes of its words on
// samples, the winners together, and a last round on the whole input.
#include "model/gen2/best_search.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "format/inner.h"
#include "model/gen2/params.h"
#include "model/gen2/model2_contexts.h"
#include "model/gen2/model2_words.h"

namespace drovik {

namespace {

// Model 2's trials: one chunk of the sample each, on a thread of its own.
EncodeChoice model2_trial(const EncodeChoice& c, uint64_t size) {
  EncodeChoice t = c;
  t.p.chunk = std::clamp<uint64_t>(size, DVK_CHUNK_MIN, DVK_CHUNK_MAX);
  t.p.chunk_auto = false;
  t.p.n = chunk_count_for(size, t.p.chunk);
  t.p.prime_chunks = 0;
  t.p.prime1_chunks = 0;
  t.p.train_chunks = 0;
  t.p.seg_span = 0;
  return t;
}

// The words the search may change, carried from one layout to another (the table sizes
// follow the layout).
void take_searched_words(drovik::ModelWords& to, const drovik::ModelWords& from) {
  to.flags = from.flags;
  to.ext_word = from.ext_word;
}

// A single change of model 2's words: its group (the winners of different groups are
// tried together) and the words.
struct Model2Change {
  int group;
  EncodeChoice c;
};

std::vector<Model2Change> model2_changes(const EncodeChoice& base, bool filter_may_help) {
  std::vector<Model2Change> changes;
  const drovik::Model2Words w(base.p.words);
  // Each of model 2's flags on or off, a group of its own, and the stride contexts off
  // where a stride was found.
  int group = 0;
  for (const drovik::Model2Flag& f : drovik::kModel2Flags) {
    if (f.search != drovik::FlagSearch::kToggle) continue;
    Model2Change ch{group++, base};
    ch.c.p.words.flags ^= f.bit;
    changes.push_back(ch);
  }
  if (w.m2_stride_contexts()) {
    Model2Change ch{group, base};
    drovik::Model2Words off(ch.c.p.words);
    off.set_m2_stride_contexts(false);
    off.set_m2_stride(0);
    ch.c.p.words = off;
    changes.push_back(ch);
  }
  group++;
  // A word's value moved by each step that stays in its range, one group per word.
  auto add_steps = [&](std::initializer_list<int> steps, int value, int lo, int hi,
                       void (drovik::Model2Words::*set)(int)) {
    for (int d : steps) {
      if (value + d < lo || value + d > hi) continue;
      Model2Change ch{group, base};
      drovik::Model2Words moved(ch.c.p.words);
      (moved.*set)(value + d);
      ch.c.p.words = moved;
      changes.push_back(ch);
    }
    group++;
  };
  add_steps({-2, -1, 1, 2}, w.m2_mixer_rate(), 1, 15, &drovik::Model2Words::set_m2_mixer_rate);
  add_steps({-1, 1}, w.m2_sse_shift(), 4, 9, &drovik::Model2Words::set_m2_sse_shift);
  if (filter_may_help) {  // the base leaves the filter off
    Model2Change ch{group, base};
    ch.c.e8e9 = 1;
    changes.push_back(ch);
  }
  return changes;
}

}  // namespace

EncodeChoice model2_best(const uint8_t* in, uint64_t S, const BestSearch& search) {
  const BestSearch& coding = search;
  const int workers = search.workers;
  drovik::Notes* notes = search.notes;
  EncodeChoice automatic;
  automatic.p = model2_params(in, S, coding.chunk, coding.prime_chunks);
  if (S == 0) return automatic;
  const std::vector<uint8_t> sample = trial_input(in, S);
  // Each trial holds one model state, as each worker of a run does.
  const int lanes = std::max(1, workers);
  auto sizes_of = [&](const std::vector<EncodeChoice>& cands) {
    return search.sample_sizes(sample, cands, model2_trial, lanes);
  };

  // The filter is the run's own trial unless a change settles it; the base trial leaves
  // it off, as the filter's trial would on most samples.
  const bool filter_may_help = search.filter_gate(in, S);
  EncodeChoice base = automatic;
  base.e8e9 = 0;
  const std::vector<Model2Change> changes = model2_changes(base, filter_may_help);
  std::vector<EncodeChoice> cands{base};
  for (const Model2Change& ch : changes) cands.push_back(ch.c);
  const std::vector<uint64_t> sizes = sizes_of(cands);
  const uint64_t base_size = sizes[0];

  // The winner of each group that beats the base, then all of them together.
  std::vector<int> pick;
  for (size_t i = 0; i < changes.size(); i++) {
    const int g = changes[i].group;
    if (static_cast<int>(pick.size()) <= g) pick.resize(static_cast<size_t>(g) + 1, -1);
    if (sizes[i + 1] < base_size &&
        (pick[static_cast<size_t>(g)] < 0 ||
         sizes[i + 1] < sizes[static_cast<size_t>(pick[static_cast<size_t>(g)]) + 1]))
      pick[static_cast<size_t>(g)] = static_cast<int>(i);
  }
  EncodeChoice searched = base;
  uint64_t searched_size = base_size;
  EncodeChoice combined = base;
  int picked = 0;
  for (int i : pick) {
    if (i < 0) continue;
    const EncodeChoice& c = changes[static_cast<size_t>(i)].c;
    if (sizes[static_cast<size_t>(i) + 1] < searched_size) {
      searched = c;
      searched_size = sizes[static_cast<size_t>(i) + 1];
    }
    // Flags combine bit by bit: each group changes one.
    combined.p.words.flags ^= c.p.words.flags ^ base.p.words.flags;
    const uint32_t ext_changed = c.p.words.ext_word ^ base.p.words.ext_word;
    combined.p.words.ext_word ^= ext_changed;
    if (c.e8e9 != base.e8e9) combined.e8e9 = c.e8e9;
    picked++;
  }
  if (picked > 1) {
    std::string error;
    const uint64_t together =
        check_model2_words(combined.p.words, error) ? sizes_of({combined})[0] : UINT64_MAX;
    if (together < searched_size) {
      searched = combined;
      searched_size = together;
    }
  }
  // Where no change settled the filter, the run's trial decides it, as without the search.
  if (searched.e8e9 == base.e8e9) searched.e8e9 = -1;
  drovik::add_note(notes,
                   "best model2: %llu bytes on %zu sample bytes (automatic %llu, %d changes)\n",
                   static_cast<unsigned long long>(searched_size), sample.size(),
                   static_cast<unsigned long long>(base_size), picked);

  // The last round, on the whole input: the searched words and the automatic ones, each
  // in the automatic layout and in the largest chunks; one at a time on every worker.
  std::vector<EncodeChoice> finals{searched};
  if (!same_choice(searched, automatic)) finals.push_back(automatic);
  if (coding.chunk == 0 && automatic.p.n > 1 && automatic.p.chunk < DVK_CHUNK_MAX) {
    EncodeChoice large;
    large.p = model2_params(in, S, DVK_CHUNK_MAX, coding.prime_chunks);
    if (!same_choice(searched, automatic)) {
      EncodeChoice searched_large = large;
      take_searched_words(searched_large.p.words, searched.p.words);
      searched_large.e8e9 = searched.e8e9;
      finals.push_back(searched_large);
    }
    finals.push_back(large);
  }
  std::vector<uint8_t> kept;
  size_t kept_index = finals.size();
  for (size_t i = 0; i < finals.size(); i++) {
    std::vector<uint8_t> archive;
    if (!search.code(in, S, finals[i], workers, archive)) continue;
    drovik::add_note(notes, "best model2 final %zu: %zu bytes\n", i + 1, archive.size());
    if (kept_index == finals.size() || archive.size() < kept.size()) {
      kept.swap(archive);
      kept_index = i;
    }
  }
  if (kept_index == finals.size()) return automatic;
  EncodeChoice best = finals[kept_index];
  best.archive.swap(kept);
  return best;
}

}  // namespace drovik
