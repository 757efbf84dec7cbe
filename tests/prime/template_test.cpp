// Template priming: empty data, the three paths and their choice, the parallel merge,
// the next-byte rebuild and the table expansion.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include "common/log_capture.h"
#include "common/shared_data.h"
#include "corpus.h"
#include "model/gen1/configs.h"
#include "model/gen1/configs.h"
#include "model_fixture.h"
#include "model/gen1/template.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

// Compares the template buffer and scalars that prime_template produces, either with those of
// another run or with a result assembled by hand from lower-level calls. The priming tests get
// both outputs as one Primed value through prime, and same accepts two of them only if both parts
// agree. To look inside a buffer, a test attaches a State to it with bind_state; the State points
// into the buffer, which therefore has to outlive it and must not be resized. The rebuild tests
// also need init_state_buffer before the binding and setup_state after it, ahead of
// rebuild_tables.
struct Primed {
  std::vector<uint8_t> tmpl;
  drovik::Scalars sc{};
};

// len may be shorter than d, which lets tests prime on a prefix, but it must not exceed d.size().
// A null rebuild becomes an empty view, and a null ctx runs the priming without a run context.
Primed prime(const Params& p, const std::vector<uint8_t>& d, size_t len, int parallel,
             size_t final_cap = 65536, const std::vector<uint8_t>* rebuild = nullptr,
             const drovik::RunContext* ctx = nullptr) {
  Primed r;
  drovik::prime_template(TrainSettings{p, test_tabs(), p.training_passes(), parallel != 0, ctx},
                         ByteView{d.data(), len},
                         rebuild ? ByteView{rebuild->data(), rebuild->size()} : ByteView{},
                         final_cap, TrainedTemplate{r.tmpl, r.sc});
  return r;
}

// Compares the whole buffer byte for byte, match counters included. Tests that must ignore those
// counters go through without_match_counts instead.
bool same(const Primed& a, const Primed& b) { return a.tmpl == b.tmpl && same_scalars(a.sc, b.sc); }

}  // namespace

TEST(TemplatePriming, TestConfigurationsPassTheModelCheck) {
  std::string err;
  for (const Params& p : {params57(), params221()})
    EXPECT_TRUE(drovik::check_config(p, err)) << err;
  EXPECT_EQ(component_count(params57()), 18);
  EXPECT_EQ(component_count(params221()), 20);
}

TEST(TemplatePriming, EmptyDataGivesAFreshState) {
  const Params p = params57();
  // Asks for the parallel path on purpose: zero bytes are below its threshold, so the request must
  // still end in a valid fresh state.
  const Primed r = prime(p, {}, 0, 1);
  std::vector<uint8_t> fresh(state_bytes(p), 0);
  drovik::init_state_buffer(fresh.data(), p.tbits, weight_sets(p), component_count(p));
  // The match counters are left out here; the loop below checks their starting value of 2 through
  // the scalars.
  EXPECT_EQ(without_match_counts(r.tmpl, p), without_match_counts(fresh, p));
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(r.sc.mm1[i].n0, 2);
    EXPECT_EQ(r.sc.mm2[i].n1, 2);
  }
  // The OR is 0 only if all three hashes are 0.
  EXPECT_EQ(r.sc.word | r.sc.word1 | r.sc.word2, 0u);
}

TEST(TemplatePriming, LearnsFromTheData) {
  const Params p = params57();
  const std::vector<uint8_t> d = corpus_file("alice29.txt");
  const Primed r = prime(p, d, 8000, 0), fresh = prime(p, d, 0, 0);
  // With the match counters masked out, the difference has to come from the rest of the template.
  EXPECT_NE(without_match_counts(r.tmpl, p), without_match_counts(fresh.tmpl, p));
  EXPECT_NE(r.sc.word1, 0u);  // text leaves word hashes behind
  // A null rebuild pointer means the priming data is the rebuild data.
  const std::vector<uint8_t> same_data(d.begin(), d.begin() + 8000);
  EXPECT_TRUE(same(r, prime(p, d, 8000, 0, 65536, &same_data)));
  const std::vector<uint8_t> other(d.begin() + 50000, d.begin() + 60000);
  // The priming bytes are the same in both runs; the followers in bytes 50000 to 59999 alone must
  // make the templates differ.
  EXPECT_FALSE(same(r, prime(p, d, 8000, 0, 65536, &other)));
}

// Below 16384 bytes a parallel request takes the sequential path and ignores the reduced
// table mode; from 16384 on it takes the parallel path, where the mode is ignored too.
TEST(TemplatePriming, PathChoiceAt16384Bytes) {
  const Params p = params57();
  const std::vector<uint8_t> d = corpus_mix(16384);
  EXPECT_TRUE(same(prime(p.reduced(1), d, 16383, 1), prime(p, d, 16383, 0)));
  // Control for the line above: without the parallel request the reduced mode does change the
  // result, so the equality there is not trivial.
  EXPECT_FALSE(same(prime(p.reduced(1), d, 16383, 0), prime(p, d, 16383, 0)));
  const Primed par = prime(p, d, 16384, 1);
  // Proves that 16384 bytes really switch paths; otherwise the next check could pass on the
  // sequential path.
  EXPECT_FALSE(same(par, prime(p, d, 16384, 0)));
  EXPECT_TRUE(same(par, prime(p.reduced(2), d, 16384, 1)));
}

// The reduced-table path equals priming a model with the smaller table word and then
// spreading it over the full tables.
TEST(TemplatePriming, ReducedTablePathExpandsTheSmallModel) {
  Params p = params57();
  p.set_extension_mask(p.extension_mask() |
                       1);  // an extension bit that r = 2 drops and r = 1, 3 keep
  const std::vector<uint8_t> d = corpus_file("asyoulik.txt");
  struct Case {
    // small is the table word that reduced mode r should prime with. The low byte is 13 or 12, and
    // bit 8 carries the extension bit: 13 | (1 << 8) = 269 for r = 1, plain 13 for r = 2.
    int r, small;
  } cases[] = {{1, 13 | (1 << 8)}, {2, 13}, {3, 12 | (1 << 8)}};
  for (const Case& c : cases) {
    Params sp = p;
    sp.tbits = c.small;
    // 12000 bytes, no parallel request and no reduced mode: this is the plain sequential path on a
    // model that is small from the start.
    const Primed small = prime(sp, d, 12000, 0);
    Primed want;
    want.tmpl.assign(state_bytes(p), 0);
    drovik::init_state_buffer(want.tmpl.data(), p.tbits, weight_sets(p), component_count(p));
    drovik::State s;
    drovik::bind_state(s, want.tmpl.data(), p.tbits, weight_sets(p), component_count(p));
    // expand_template does not write the match counters, so they are set by hand to their fresh
    // value; same compares them too.
    for (int i = 0; i < 128; ++i) s.mm1_cnt[i] = s.mm2_cnt[i] = drovik::CountPair{2, 2};
    drovik::expand_template(small.tmpl.data(), sp.tbits, want.tmpl.data(), p.tbits, weight_sets(p),
                            component_count(p));
    // Training ran on the small model only, so its scalars are the final ones.
    want.sc = small.sc;
    EXPECT_TRUE(same(prime(p.reduced(c.r), d, 12000, 0), want)) << "r=" << c.r;
  }
}

// With no final pass the parallel template is exactly the merge of T slice models (2 and
// 24 slices here), which the sequential path produces one by one (its rebuild leaves the
// counter tables, weights and estimators alone).
TEST(TemplatePriming, ParallelPathMergesSliceModelsInOrder) {
  struct Case {
    Params p;
    // Both cases give one slice per full 8192 bytes: 20480 / 8192 = 2 and 196708 / 8192 = 24,
    // rounded down.
    size_t len, T;
  } cases[] = {{params221(), 16384 + 4096, 2}, {params57(), 196608 + 100, 24}};
  for (const Case& c : cases) {
    const Params& p = c.p;
    const std::vector<uint8_t> d = corpus_mix(c.len);
    const size_t T = c.T, len = c.len;
    // A final_cap of 0 switches off the final pass, which would otherwise train the merged model
    // further and hide the plain merge.
    const Primed par = prime(p, d, len, 1, 0);
    std::vector<Primed> sl;
    for (size_t a = 0; a < T; ++a) {
      // Multiplying before dividing makes each slice start where the previous one ends, so no byte
      // is lost or used twice. For 196708 bytes in 24 slices the first bounds are 0, 8196 and
      // 16392.
      const std::vector<uint8_t> s(d.begin() + a * len / T, d.begin() + (a + 1) * len / T);
      sl.push_back(prime(p, s, s.size(), 0));
    }
    // A copy, because bind_state needs writable memory and par is const.
    std::vector<uint8_t> tm = par.tmpl;
    drovik::State m;
    std::vector<drovik::State> ss(T);
    drovik::bind_state(m, tm.data(), p.tbits, weight_sets(p), component_count(p));
    for (size_t a = 0; a < T; ++a)
      drovik::bind_state(ss[a], sl[a].tmpl.data(), p.tbits, weight_sets(p), component_count(p));
    // Adds one value over the slice models in 32 bits, wider than the stored counts, so the sum is
    // not cut off before the limits below apply.
    auto sum = [&](auto get) {
      uint32_t v = 0;
      for (const drovik::State& s : ss) v += get(s);
      return v;
    };
    // Mismatches are counted and checked in one go, since an expectation per table entry could
    // flood the output. rescaled proves that the data reaches the scaling branch.
    size_t bad = 0, rescaled = 0;
    for (int k = 0; k < component_count(p); ++k)
      for (uint32_t i = 0; i <= m.cm_mask[k]; ++i) {
        // An entry packs two counts: n0 in the low byte, n1 above it.
        const uint32_t a = sum([&](const drovik::State& s) { return s.cm_tab[k][i] & 255u; });
        const uint32_t b = sum([&](const drovik::State& s) { return s.cm_tab[k][i] >> 8; });
        uint32_t n0 = a, n1 = b;
        // Sums over 320 are scaled down in proportion, and each count is then capped at 255 to fit
        // its byte. For a = 600 and b = 40 the scaling gives 300 and 20, and the stored pair is
        // 255 and 20.
        if (a + b > 320) n0 = a * 320 / (a + b), n1 = b * 320 / (a + b), ++rescaled;
        bad += m.cm_tab[k][i] != (std::min(n0, 255u) | std::min(n1, 255u) << 8);
      }
    EXPECT_EQ(bad, 0u) << "T=" << T;
    EXPECT_GT(rescaled, 0u);
    // Each weight set has one weight more than there are components.
    for (size_t i = 0; i < static_cast<size_t>(weight_sets(p)) * (component_count(p) + 1); ++i) {
      float w = 0.0f;
      // Float addition depends on order, so the sum runs from slice 0 upwards and the comparison
      // is exact. A merge that added slices as they finished could differ in the last bits.
      for (const drovik::State& s : ss) w = w + s.mix_w[i];
      bad += m.mix_w[i] != w / static_cast<float>(T);
    }
    // f selects the estimator table, so one check serves both. The limit here is 2048 with no cap
    // per count: 3000 and 1096 become 1500 and 548. The counts are 16 bits wide, so even 24 *
    // 65535 * 2048 stays below 2^32.
    auto check_apm = [&](drovik::CountPair* drovik::State::*f, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        const uint32_t a = sum([&](const drovik::State& s) { return (s.*f)[i].n0; });
        const uint32_t b = sum([&](const drovik::State& s) { return (s.*f)[i].n1; });
        const bool big = a + b > 2048;
        bad += (m.*f)[i].n0 != (big ? a * 2048 / (a + b) : a);
        bad += (m.*f)[i].n1 != (big ? b * 2048 / (a + b) : b);
      }
    };
    check_apm(&drovik::State::apm_comp, static_cast<size_t>(component_count(p)) * 512);
    check_apm(&drovik::State::apm_final, static_cast<size_t>(weight_sets(p)) * 32);
    for (int i = 0; i < 128; ++i) {
      uint32_t a = 0, b = 0;
      for (const Primed& s : sl) a += s.sc.mm1[i].n0, b += s.sc.mm2[i].n1;
      // Match counters are summed and cut at 60000, which fits 16 bits; unlike the tables above
      // they are not rescaled.
      bad += par.sc.mm1[i].n0 != std::min(a, 60000u);
      bad += par.sc.mm2[i].n1 != std::min(b, 60000u);
    }
    EXPECT_EQ(bad, 0u) << "T=" << T;
    // The word hashes describe the position at the end of the data, so they come from the last
    // slice and are not summed.
    EXPECT_EQ(par.sc.word, sl[T - 1].sc.word);
    EXPECT_EQ(par.sc.word1, sl[T - 1].sc.word1);
    EXPECT_EQ(par.sc.word2, sl[T - 1].sc.word2);
  }
  // The final pass over the first bytes changes the merged model.
  const std::vector<uint8_t> d = corpus_mix(20480);
  EXPECT_NE(prime(params57(), d, d.size(), 1, 4096).tmpl,
            prime(params57(), d, d.size(), 1, 0).tmpl);
}

// The slices' threads finish in whatever order the machine runs them; the merge must not
// depend on it, also when other primings compete for the cores.
TEST(TemplatePriming, ParallelPathIsDeterministicUnderAnySchedule) {
  const Params p = params57();
  const std::vector<uint8_t> d = corpus_mix(40000);  // 4 slices
  const Primed a = prime(p, d, d.size(), 1);
  Primed b, c;
  // Both threads only read p and d and write their own result, so the runs share no output. The
  // joins must come before b and c are read.
  std::thread tb([&] { b = prime(p, d, d.size(), 1); });
  std::thread tc([&] { c = prime(p, d, d.size(), 1); });
  tb.join();
  tc.join();
  EXPECT_TRUE(same(a, b));
  EXPECT_TRUE(same(a, c));
  EXPECT_TRUE(same(a, prime(p, d, d.size(), 1)));
}

TEST(RebuildTables, NextByteTablesHoldTheLastFollower) {
  const Params p = params57();
  std::vector<uint8_t> buf(state_bytes(p), 0);
  drovik::init_state_buffer(buf.data(), p.tbits, weight_sets(p), component_count(p));
  drovik::State s;
  drovik::bind_state(s, buf.data(), p.tbits, weight_sets(p), component_count(p));
  drovik::setup_state(s, p);
  // A planted stale entry, to show that the rebuild resets the table to -1 and does not just add
  // to it.
  s.mf_tab[2][7] = 1234;
  const uint8_t ab[] = {'a', 'b', 'a', 'b', 'a', 'c'};
  drovik::rebuild_tables(s, ab, 6);
  EXPECT_EQ(s.mf_tab[2][7], -1);
  EXPECT_EQ(s.o2_next[110054], 'a');  // byte 0 under the empty order-2 context
  EXPECT_EQ(s.o3_next[53544], 'a');
  // Order 2 after "ba" last saw 'c'; after "ab" it saw 'a'.
  auto o2 = [](uint32_t e1, uint32_t e3) {
    // 66049 is 257 * 257, so the subtraction removes everything before the last two bytes from the
    // running hash. For "ba" it leaves 99 * 257 + 98 = 25541 wherever the pair occurs, and both
    // occurrences share a slot.
    return drovik::hash_fin((e1 - e3 * 66049u) ^ 0x3C6EF362u) & 0x1FFFF;
  };
  uint32_t E[6], e = 0;
  // The added 1 lets a zero byte change the hash as well. Unsigned wrap-around is harmless, as the
  // subtraction in o2 wraps the same way.
  for (int i = 0; i < 6; ++i) E[i] = e = e * 257u + ab[i] + 1u;
  EXPECT_EQ(s.o2_next[o2(E[2], E[0])], 'c');  // "ba" (bytes 1-2), later seen at 3-4
  EXPECT_EQ(s.o2_next[o2(E[3], E[1])], 'a');  // "ab" (bytes 2-3)
  size_t used = 0;
  // The six bytes are stored under "", "a", "ab", "ba", "ab" and "ba" in turn, so the last two
  // overwrite earlier slots.
  for (int i = 0; i < 0x20000; ++i) used += s.o2_next[i] != 0;
  EXPECT_EQ(used, 4u);  // the contexts "", "a", "ab" and "ba"
  // Zero length must still clear what the previous call stored.
  drovik::rebuild_tables(s, ab, 0);
  used = 0;
  for (int i = 0; i < 0x20000; ++i) used += s.o2_next[i] + s.o3_next[i] != 0;
  EXPECT_EQ(used, 0u);
}

TEST(RebuildTables, WordKeyedVariantUsesTheWordHash) {
  Params p = params57();
  p.set_variant(171);
  p.set_component_mask(0x3FFFF);
  // The buffer is sized only after both setters, since its layout is computed from p.
  std::vector<uint8_t> buf(state_bytes(p), 0);
  drovik::init_state_buffer(buf.data(), p.tbits, weight_sets(p), component_count(p));
  drovik::State s;
  drovik::bind_state(s, buf.data(), p.tbits, weight_sets(p), component_count(p));
  drovik::setup_state(s, p);
  const uint8_t digits[] = {'1', '2', '3', '4', '5'};
  drovik::rebuild_tables(s, digits, 5);
  EXPECT_EQ(s.o2_next[0], '5');  // the word hash stays 0 in a run of non-letters
  size_t used = 0;
  // All five digits land in slot 0 and overwrite each other. Keyed by bytes, they would have the
  // five contexts "", "1", "12", "23" and "34".
  for (int i = 0; i < 0x20000; ++i) used += s.o2_next[i] != 0;
  EXPECT_EQ(used, 1u);
}

TEST(ExpandTemplate, LargerTablesRepeatTheSmallerOnes) {
  const Params big = params57();
  Params small = big;
  small.tbits = big.tbits - 2;
  const std::vector<uint8_t> d = corpus_file("html");
  const Primed sm = prime(small, d, 6000, 0);
  // The fill pattern exposes whatever expand_template leaves unwritten.
  std::vector<uint8_t> dst(state_bytes(big), 0x5A);
  drovik::expand_template(sm.tmpl.data(), small.tbits, dst.data(), big.tbits, weight_sets(big),
                          component_count(big));
  drovik::State a, b;
  std::vector<uint8_t> src = sm.tmpl;
  drovik::bind_state(a, src.data(), small.tbits, weight_sets(big), component_count(big));
  drovik::bind_state(b, dst.data(), big.tbits, weight_sets(big), component_count(big));
  size_t bad = 0, grown = 0;
  for (int k = 0; k < component_count(big); ++k) {
    grown += b.cm_mask[k] > a.cm_mask[k];
    // Masking the index wraps it into the smaller table: with masks 15 and 3, entry 13 must equal
    // entry 1.
    for (uint32_t j = 0; j <= b.cm_mask[k]; ++j)
      bad += b.cm_tab[k][j] != a.cm_tab[k][j & a.cm_mask[k]];
  }
  EXPECT_EQ(bad, 0u);
  // Guards against an empty proof, since tables of equal size would pass the loop as plain copies.
  EXPECT_GT(grown, 10u);
  // The remaining tables do not depend on tbits, so they must arrive as exact copies. The factor 4
  // is the byte size of a float and, below, of a CountPair.
  EXPECT_EQ(0, memcmp(b.mix_w, a.mix_w, size_t(weight_sets(big)) * (component_count(big) + 1) * 4));
  EXPECT_EQ(0, memcmp(b.apm_comp, a.apm_comp, size_t(component_count(big)) * 512 * 4));
  EXPECT_EQ(0, memcmp(b.apm_final, a.apm_final, size_t(weight_sets(big)) * 32 * 4));
  EXPECT_EQ(0, memcmp(b.o2_next, a.o2_next, 0x20000));
  EXPECT_EQ(0, memcmp(b.mf_aux[1], a.mf_aux[1], 0x40000));
  EXPECT_EQ(b.mm1_cnt[5].n0, 0x5A5A);  // the destination keeps its own match counters
}

TEST(TemplatePriming, OnlyTheSequentialPathWritesTheTimingLine) {
  const Params p = params57();
  const std::vector<uint8_t> d = corpus_mix(16384);
  LogCapture log;
  drovik::RunSettings timed;
  timed.tuning.timing = true;
  timed.sinks.log = log.sink();
  const drovik::RunContext ctx(timed);
  struct Case {
    Params p;
    size_t len;
    int parallel;
    // Whether a timing line is expected. A parallel request for 5000 bytes still expects one,
    // because it falls back to the sequential path.
    bool line;
  } cases[] = {
      {p, 5000, 0, true}, {p, 5000, 1, true}, {p.reduced(1), 5000, 0, false}, {p, 16384, 1, false}};
  for (const Case& c : cases) {
    log.clear();
    prime(c.p, d, c.len, c.parallel, 65536, nullptr, &ctx);
    const std::string text = log.text();
    if (c.line) {
      // rfind with position 0 tests for a prefix. The times themselves vary from run to run, so
      // only the text around them is checked.
      EXPECT_EQ(text.rfind("prime_template slen=5000 init=", 0), 0u) << text;
      EXPECT_NE(text.find("ms train="), std::string::npos);
      EXPECT_NE(text.find("ms rebuild="), std::string::npos);
      EXPECT_EQ(log.lines(), 1u) << text;
      EXPECT_EQ(text.back(), '\n');
    } else {
      EXPECT_EQ(text, "");
    }
  }
  // A run without timing, or without a sink, gets no line and no failure.
  drovik::RunSettings quiet;
  quiet.sinks.log = log.sink();
  const drovik::RunContext untimed(quiet);
  drovik::RunSettings no_sink;
  no_sink.tuning.timing = true;
  const drovik::RunContext sinkless(no_sink);
  log.clear();
  const Primed ref = prime(p, d, 5000, 0);
  // Equality with ref also shows that the context does not influence the trained result.
  EXPECT_TRUE(same(prime(p, d, 5000, 0, 65536, nullptr, &untimed), ref));
  EXPECT_TRUE(same(prime(p, d, 5000, 0, 65536, nullptr, &sinkless), ref));
  EXPECT_EQ(log.text(), "");
}
