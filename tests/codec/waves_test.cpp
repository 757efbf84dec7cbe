// The wave loop on its own: segment dictionaries, wave widths, local templates.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "model/gen1/params.h"
#include "model/gen2/params.h"
#include "codec/waves.h"
#include "codec_fixture.h"
#include "common/shared_data.h"
#include "common/log_capture.h"
#include "model/gen1/state.h"
#include "prime/prime.h"

using namespace drovik;

namespace {

using namespace codec_test;

struct Rig {
  // The run the wave loop belongs to: its worker rule and its tracked chunk states, which
  // go with it.
  drovik::RunContext run;
  Bytes in;
  ChosenParams p;
  drovik::ModelWords model{};
  uint64_t chunk = 1024, n = 0, bound = 0, sb = 0;
  float stretch[4096];
  uint32_t ph[256];
  drovik::Tabs tabs;
  Bytes tmpl;
  drovik::Scalars sc{};
  std::vector<uint8_t> all_a;
  std::vector<int> pool, rest;

  Rig() {
    in = corpus_or_seeded("lcet10.txt", 0, 40 * 1024);
    p = auto_params(in.data(), in.size(), chunk, 0);
    n = p.n;
    bound = chunk + chunk / 8 + 64;
    std::memcpy(stretch, drovik::DVK_STRETCH, sizeof stretch);
    drovik::fill_partial_hashes(ph);
    tabs.stretch = stretch;
    tabs.ph = ph;
    tabs.squash = drovik::DVK_SQUASH;
    pool = {0, 1};
    for (int c = 2; c < static_cast<int>(n); c++) rest.push_back(c);
    Bytes samples;
    build_samples(pool, 2, chunk, in.data(), in.size(), all_a, samples, 0);
    model = p.words;
    drovik::prime_template(
        drovik::TrainSettings{model, tabs, 1}, ByteView{samples.data(), samples.size()},
        ByteView{all_a.data(), all_a.size()}, 65536, drovik::TrainedTemplate{tmpl, sc});
    sb = tmpl.size();
  }

  WaveSetup setup(IndexedDict& d) {
    WaveSetup ws;
    ws.run = WaveRun{&run, false, 4, model, tabs, false};
    ws.chunks = WaveChunks{&rest, chunk, in.size(), n, bound};
    ws.templates.main = ByteView{tmpl.data(), tmpl.size()};
    ws.templates.sc = sc;
    d.bytes = all_a;
    index_dict(d, 1);
    ws.dict.dict = &d;
    return ws;
  }

  // The segments of span chunks each (0: none).
  ArchivePlan segments(int span) const {
    ArchivePlan plan;
    plan.size = in.size();
    plan.chunk = chunk;
    plan.n = n;
    plan.segment_span = span;
    return plan;
  }

  // Codes the rest list; returns the chunk words, fills slots.
  std::vector<uint32_t> compress(int span, int W, Bytes& slots) {
    IndexedDict d;
    WaveSetup ws = setup(d);
    ws.run.W = W;
    const ArchivePlan plan = segments(span);
    ws.dict.segments = &plan;
    std::vector<uint32_t> words(n, 0);
    slots.assign(n * bound, 0);
    ws.enc = WaveEncodeIo{in.data(), slots.data(), words.data()};
    SegmentFeeder feeder;
    if (span) {
      feeder.start(&plan, &all_a, in.data());
      ws.dict.feeder = &feeder;
    }
    run_waves(ws);
    return words;
  }

  Bytes decompress(int span, const std::vector<uint32_t>& words, const Bytes& slots) {
    IndexedDict d;
    WaveSetup ws = setup(d);
    ws.run.decode = true;
    const ArchivePlan plan = segments(span);
    ws.dict.segments = &plan;
    Bytes out(in.size(), 0);
    std::memcpy(out.data(), in.data(), 2 * chunk);  // the pool is decoded first
    std::vector<uint64_t> at(n);
    for (uint64_t c = 0; c < n; c++) at[c] = c * bound;
    ws.dec.archive = slots.data();
    ws.dec.payload_at = at.data();
    ws.dec.stored = words.data();
    ws.dec.dst = out.data();
    ws.dict.pool = &all_a;
    run_waves(ws);
    return out;
  }
};

TEST(Waves, SegmentDictionariesRoundTripAndChangeOnlyLaterSegments) {
  Rig r;
  ASSERT_EQ(r.n, 40u);
  Bytes plain_slots, seg_slots;
  std::vector<uint32_t> plain = r.compress(0, 4, plain_slots);
  std::vector<uint32_t> seg = r.compress(8, 4, seg_slots);
  int coded = 0, changed_later = 0;
  for (int c : r.rest) {
    if (!(seg[static_cast<size_t>(c)] & 0x80000000u)) coded++;
    if (c < 8) {
      // Segment 0 sees the pool dictionary alone, as without segments.
      EXPECT_EQ(seg[(size_t)c], plain[(size_t)c]) << c;
    } else if (seg[static_cast<size_t>(c)] != plain[static_cast<size_t>(c)]) {
      changed_later++;
    }
  }
  EXPECT_GT(coded, 30);
  EXPECT_GT(changed_later, 0);  // later segments see the previous segment's bytes
  EXPECT_TRUE(r.decompress(8, seg, seg_slots) == r.in);
  EXPECT_TRUE(r.decompress(0, plain, plain_slots) == r.in);
}

TEST(Waves, WaveWidthDoesNotChangeAByte) {
  Rig r;
  Bytes s1, s2;
  std::vector<uint32_t> w1 = r.compress(8, 1, s1);
  std::vector<uint32_t> w2 = r.compress(8, 1024, s2);
  ASSERT_EQ(w1, w2);
  for (int c : r.rest) {
    uint64_t len = w1[static_cast<size_t>(c)] & 0x7FFFFFFFu;
    EXPECT_EQ(std::memcmp(s1.data() + c * r.bound, s2.data() + c * r.bound, len), 0) << c;
  }
}

TEST(Waves, LocalTemplatesGoToTheirRegions) {
  Rig r;
  // Two "local templates": the trained one for the first half of the file, a cold one for
  // the second. Chunk c uses template (2 c) / n.
  Bytes cold(r.sb, 0);
  drovik::init_state_buffer(cold.data(), static_cast<int>(r.p.words.tbits),
                            drovik::weight_sets(r.p.words), drovik::component_count(r.p.words));
  drovik::Scalars cold_sc{};
  for (auto& c : cold_sc.mm1) c = {2, 2};
  for (auto& c : cold_sc.mm2) c = {2, 2};
  const std::vector<Bytes> tmpls = {r.tmpl, cold};
  const std::vector<drovik::Scalars> scs = {r.sc, cold_sc};
  IndexedDict d;
  WaveSetup ws = r.setup(d);
  ws.templates.local = &tmpls;
  ws.templates.local_sc = &scs;
  ws.templates.main = ByteView{};
  std::vector<uint32_t> words(r.n, 0);
  Bytes slots(r.n * r.bound, 0);
  ws.enc = WaveEncodeIo{r.in.data(), slots.data(), words.data()};
  run_waves(ws);
  Bytes main_slots;
  std::vector<uint32_t> main_words = r.compress(0, 4, main_slots);
  for (int c : r.rest) {
    if (c < 20) {
      EXPECT_EQ(words[(size_t)c], main_words[(size_t)c]) << c;
    }
  }
  int differs = 0;
  for (int c = 20; c < 40; c++)
    differs += words[static_cast<size_t>(c)] != main_words[static_cast<size_t>(c)];
  EXPECT_GT(differs, 10);
}

// The wave width: the run's memory budget over the state size, at least 4, at most the
// chunk count and 1024.
TEST(Waves, WaveCapFollowsTheRunsBudget) {
  const uint64_t MiB = 1048576;
  const drovik::RunContext standard;  // 1024 MiB
  EXPECT_EQ(wave_cap(standard, 40 * MiB, 1000), 25);
  EXPECT_EQ(wave_cap(standard, 40 * MiB, 10), 10);
  EXPECT_EQ(wave_cap(standard, 2048 * MiB, 1000), 4);  // larger than the budget: still 4
  EXPECT_EQ(wave_cap(standard, 2048 * MiB, 3), 3);
  EXPECT_EQ(wave_cap(standard, 1024, 5000), 1024);
  EXPECT_EQ(wave_cap(standard, 0, 5000), 1024);
  EXPECT_EQ(wave_cap(standard, 40 * MiB, 0), 0);
  struct {
    uint64_t budget_mib;
    int w;
  } table[] = {{64, 4}, {400, 10}, {0, 4}, {4000, 100}, {static_cast<uint64_t>(1) << 40, 1000}};
  for (auto& t : table) {
    drovik::RunSettings s;
    s.resources.wave_budget = t.budget_mib * MiB;
    const drovik::RunContext run(s);
    EXPECT_EQ(wave_cap(run, 40 * MiB, 1000), t.w) << t.budget_mib << " MiB";
  }
}

// Without a caller's budget each generation's own decides: model 2's lets 15 states of its
// largest layout code at once, model 1's keeps to 1 GiB; a caller's budget wins over both.
TEST(Waves, WaveCapTakesTheGenerationsBudgetUnlessTheCallerGivesOne) {
  const uint64_t MiB = 1048576;
  const uint64_t largest2 = static_cast<uint64_t>(84.5 * MiB),
                 text2 = static_cast<uint64_t>(64.5 * MiB);
  const uint64_t budget1 = model_numbered(1).wave_budget, budget2 = model_numbered(2).wave_budget;
  struct {
    std::optional<uint64_t> caller;
    uint64_t own, state;
    int w;
  } table[] = {{std::nullopt, budget2, largest2, 15}, {std::nullopt, budget2, text2, 19},
               {std::nullopt, budget1, largest2, 12}, {std::nullopt, budget1, text2, 15},
               {400 * MiB, budget2, largest2, 4},     {2048 * MiB, budget1, largest2, 24}};
  for (auto& t : table) {
    drovik::RunSettings s;
    s.resources.wave_budget = t.caller;
    const drovik::RunContext run(s);
    EXPECT_EQ(wave_cap(run, t.state, 1000, t.own), t.w)
        << (t.caller ? *t.caller / MiB : 0) << " MiB given, " << t.own / MiB << " MiB own";
  }
}

TEST(Waves, WaveCapLogsItsChoiceWhenVerbose) {
  LogCapture log;
  drovik::RunSettings s;
  s.sinks.verbose = true;
  s.sinks.log = log.sink();
  const drovik::RunContext run(s);
  EXPECT_EQ(wave_cap(run, 40 * 1048576, 1000), 25);
  EXPECT_TRUE(log.has("wave_cap free=0MiB budget=1024MiB state=40.00MiB W=25 nch=1000\n"))
      << log.text();
}

// A chunk state the machine cannot give ends the run with the backend failure of its
// slot's site, and the slots taken before it stay tracked by the run (freed with it).
TEST(StateBuffers, ExhaustedMemoryIsABackendFailureOfItsSite) {
  drovik::RunContext run;
  WaveStates small;
  small.init(run, 4096, 2);
  ASSERT_EQ(small.slots.size(), 2u);
  EXPECT_NE(small.slots[0], small.slots[1]);
  small.slots[1][4095] = 1;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small.slots[0]) % (2u << 20), 0u);  // large pages
  WaveStates huge;
  try {
    huge.init(run, static_cast<uint64_t>(1) << 62, 3);
    ADD_FAILURE() << "no BackendFailure";
  } catch (const drovik::BackendFailure& e) {
    EXPECT_EQ(e.site, 30);
    EXPECT_STREQ(e.what(), "backend failure at 30: allocation/copy failure");
  }
}

}  // namespace
