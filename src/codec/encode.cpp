// Compress path: parameters, chunk lists, E8/E9 decision, prime chunks, templates, the
// chunk waves and the archive. Background tasks only read input bytes, so their timing
// never changes an output byte.
#include <algorithm>
#include <cstring>

#include "codec/e8e9.h"
#include "codec/run.h"
#include "codec/waves.h"
#include "common/clock.h"
#include "common/threads.h"
#include "model/stream_state.h"
#include "prime/archive_plan.h"
#include "prime/prime.h"

namespace drovik {

namespace {

// A template and the samples it was primed on.
struct Template {
  std::vector<uint8_t> all, samples, blob;
  drovik::Scalars sc{};
  drovik::BackgroundTask task;
  // Joins the task and forgets its results, so that it can be started again.
  void reset() {
    task.reset();
    std::vector<uint8_t>().swap(all);
    std::vector<uint8_t>().swap(samples);
    std::vector<uint8_t>().swap(blob);
    sc = drovik::Scalars{};
  }
};

// Every chunk stored as it is, with the raw flag in its word.
void store_all_raw(const uint8_t* in, uint64_t S, uint64_t chunk, uint64_t n, uint64_t bound,
                   std::vector<uint8_t>& slots, std::vector<uint32_t>& words) {
  for (uint64_t c = 0; c < n; c++) {
    uint64_t b = c * chunk, e = std::min<uint64_t>(b + chunk, S);
    uint64_t L = e > b ? e - b : 0;
    if (L) std::memcpy(slots.data() + c * bound, in + b, L);
    words[c] = static_cast<uint32_t>(L) | DVK_RAW_FLAG;
  }
}

// The parameters are the automatic ones, or those of a given choice.
ChosenParams choose_encode_params(const uint8_t* in, uint64_t S, const CodingSettings& opts,
                                  const EncodeChoice* choice, drovik::Notes* notes) {
  if (choice) return choice->p;
  return model_numbered(opts.model).choose(in, S, opts.chunk, opts.prime_chunks, notes);
}

// The inner header of an archive of S bytes coded with p.
InnerHeader header_of(const ChosenParams& p, uint64_t S, uint32_t e8e9) {
  InnerHeader h;
  h.orig_size = S;
  h.chunk_size = static_cast<uint32_t>(p.chunk);
  h.chunk_count = static_cast<uint32_t>(p.n);
  h.prime_chunks = static_cast<uint32_t>(p.prime_chunks);
  h.prime1_chunks = static_cast<uint32_t>(std::max(p.prime1_chunks, 0));
  h.segment_word = InnerHeader::segment_word_for_span(p.seg_span);
  h.train_chunks = static_cast<uint32_t>(p.train_chunks);
  h.words = p.words;
  h.gen = InnerHeader::written_generation(p.words.generation);
  h.e8e9 = e8e9;
  return h;
}

// One compression in progress: the plan, the chunk slots and words, and the background
// work (templates, dictionary index, segment dictionaries). Background tasks only read
// input bytes, so when they run never changes an output byte.
struct Encoder {
  Encoder(CodecRun& r, std::vector<uint8_t>& in) : run(r), ctx(r.ctx), input(in) {}

  CodecRun& run;
  drovik::RunContext& ctx;
  std::vector<uint8_t>& input;  // replaced by the filtered bytes after an accepted trial
  ChosenParams p;               // what the header says
  ArchivePlan pl;               // the plan of that header, as the decoder builds it
  uint64_t S = 0;
  std::vector<uint8_t> slots;
  std::vector<uint32_t> words;
  std::vector<char> coded;  // prime chunks already coded (by the trial)
  uint32_t e8e9 = 0;

  // What the background tasks write comes first, so that on any early exit the tasks
  // (declared after it) are joined before it goes.
  std::vector<std::vector<uint8_t>> local_blobs;
  std::vector<drovik::Scalars> local_sc;
  IndexedDict rest_dict;
  std::vector<uint8_t> all_a_local;  // pool bytes for the local-template path
  Template main_t, p2_t;
  drovik::BackgroundTask local_task, index_task;
  SegmentFeeder feeder;
  bool feeder_started = false;

  // The header as it stands, and its plan; called again when the trial changes the words.
  InnerHeader header() const { return header_of(p, S, e8e9); }
  void plan() { pl = plan_archive(header()); }

  void log_notes(const drovik::Notes& notes) const {
    for (const std::string& line : notes) ctx.logf("%s", line.c_str());
  }

  // The main template, primed on samples of the pool with the whole pool as rebuild data.
  void start_main_template() {
    if (main_t.task.started() || pl.rest.empty() || pl.local_templates() != 0) return;
    build_samples(pl.pool, pl.train, pl.chunk, input.data(), S, main_t.all, main_t.samples,
                  pl.recipe.sample_cap);
    main_t.task.start([this, m = pl.words, passes = pl.recipe.passes, threads = ctx.thread_cap()] {
      drovik::prime_template(TrainSettings{m, run.tabs, passes, false, &ctx, threads},
                             ByteView{main_t.samples.data(), main_t.samples.size()},
                             ByteView{main_t.all.data(), main_t.all.size()}, 65536,
                             TrainedTemplate{main_t.blob, main_t.sc});
    });
  }

  // The prime2 template, primed on the prime1 bytes (which are the prime2 chunks'
  // dictionary); a shared template is the main one, and then only the bytes are taken.
  void start_prime2_template() {
    if (p2_t.task.started() || pl.prime2.empty()) return;
    if (pl.shared_template) {
      if (p2_t.all.empty())
        build_samples(pl.prime1, static_cast<int>(pl.prime1.size()), pl.chunk, input.data(), S,
                      p2_t.all, p2_t.samples, 0);
      start_main_template();
      return;
    }
    build_samples(pl.prime1, static_cast<int>(pl.prime1.size()), pl.chunk, input.data(), S,
                  p2_t.all, p2_t.samples, 0);
    p2_t.task.start([this, m = pl.words, passes = pl.recipe.passes, threads = ctx.thread_cap()] {
      drovik::prime_template(TrainSettings{m, run.tabs, passes, false, &ctx, threads},
                             ByteView{p2_t.samples.data(), p2_t.samples.size()},
                             ByteView{p2_t.all.data(), p2_t.all.size()}, 65536,
                             TrainedTemplate{p2_t.blob, p2_t.sc});
    });
  }

  // The pool bytes in full: dictionary of the rest chunks and rebuild data of the templates.
  const std::vector<uint8_t>& pool_bytes() {
    if (pl.local_templates() == 0 && main_t.task.started()) return main_t.all;
    if (all_a_local.empty() && !pl.pool.empty()) {
      std::vector<uint8_t> unused;
      build_samples(pl.pool, static_cast<int>(pl.pool.size()), pl.chunk, input.data(), S,
                    all_a_local, unused, 0);
    }
    return all_a_local;
  }

  // What the waves need besides the main template: local templates, the rest
  // dictionary's index and the segment dictionaries.
  void start_preparation() {
    if (pl.rest.empty()) return;
    const std::vector<uint8_t>* all_a = &pool_bytes();
    if (pl.local_templates() > 0) {
      local_task.start([this, all_a, m = pl.words] {
        std::vector<uint8_t> rebuild = *all_a;
        train_local_templates(TrainSettings{m, run.tabs, pl.recipe.passes, false, &ctx},
                              ChunkList{pl.pool, pl.chunk, S}, input.data(), static_cast<int>(pl.n),
                              pl.local_templates(), rebuild, LocalTemplates{local_blobs, local_sc});
      });
    }
    index_task.start([this, all_a] { build_pool_dict(rest_dict, *all_a, pl, 4); });
    if (pl.segment_span != 0 && !feeder_started) {
      feeder_started = true;
      feeder.start(&pl, &pool_bytes(), input.data());
    }
  }

  void start_background() {
    start_main_template();
    start_prime2_template();
    start_preparation();
  }

  void join_background() {
    main_t.task.join();
    p2_t.task.join();
    local_task.join();
    index_task.join();
    feeder.stop();
  }

  // Codes the listed chunks of the unfiltered and the filtered bytes; model 2 codes both at
  // once, each on half the threads.
  void code_both_sides(const ChunkList& chunks, const uint8_t* off_in, const uint8_t* on_in,
                       const ChunkSlots& off_out, const ChunkSlots& on_out) const {
    const drovik::ModelWords m = pl.words;
    if (!pl.generation().filter_trial.sides_at_once || ctx.thread_cap() < 2) {
      const CoderRun coders{m, run.tabs, ctx.thread_cap()};
      cpu_prime_compress(coders, chunks, off_in, off_out, &ctx.stop());
      cpu_prime_compress(coders, chunks, on_in, on_out, &ctx.stop());
      return;
    }
    const CoderRun half{m, run.tabs, ctx.thread_cap() / 2};
    drovik::TaskGroup sides;
    sides.start([&] { cpu_prime_compress(half, chunks, off_in, off_out, &ctx.stop()); });
    sides.start([&] { cpu_prime_compress(half, chunks, on_in, on_out, &ctx.stop()); });
    sides.join();
  }

  // The coded bytes of the listed chunks.
  static unsigned long long coded_bytes(const std::vector<uint32_t>& w,
                                        const std::vector<int>& list) {
    unsigned long long sum = 0;
    for (int c : list) sum += w[static_cast<size_t>(c)] & DVK_LEN_MASK;
    return sum;
  }

  // Large chunks are slow to code twice: where the generation says so, the trial compares
  // the first sample_bytes of each trial chunk (every one at least that long), and the waves
  // code the chunks once the filter is settled, so the trial costs a fraction of a chunk.
  bool trial_takes_samples(const std::vector<int>& trial) const {
    const uint64_t sample = pl.generation().filter_trial.sample_bytes;
    if (trial.empty() || sample == 0 || pl.pool.empty() || pl.chunk <= sample) return false;
    for (int c : trial)
      if (S - static_cast<uint64_t>(c) * pl.chunk < sample) return false;
    return true;
  }

  // Both sides' coded bytes of the first sample_bytes of each trial chunk, the samples
  // laid end to end as chunks of their own.
  void sample_sizes(const std::vector<int>& trial, const std::vector<uint8_t>& filtered,
                    unsigned long long& off, unsigned long long& on) const {
    const size_t k = trial.size();
    const uint64_t sample = pl.generation().filter_trial.sample_bytes;
    std::vector<int> pieces(k);
    std::vector<uint8_t> off_in(k * sample), on_in(k * sample);
    for (size_t i = 0; i < k; ++i) {
      pieces[i] = static_cast<int>(i);
      const uint64_t at = static_cast<uint64_t>(trial[i]) * pl.chunk;
      std::memcpy(off_in.data() + i * sample, input.data() + at, sample);
      std::memcpy(on_in.data() + i * sample, filtered.data() + at, sample);
    }
    const size_t bound = chunk_bound(static_cast<uint32_t>(sample));
    std::vector<uint8_t> off_bytes(k * bound), on_bytes(k * bound);
    std::vector<uint32_t> off_w(k), on_w(k);
    code_both_sides(ChunkList{pieces, sample, k * sample}, off_in.data(), on_in.data(),
                    ChunkSlots{off_bytes, bound, off_w}, ChunkSlots{on_bytes, bound, on_w});
    off = coded_bytes(off_w, pieces);
    on = coded_bytes(on_w, pieces);
  }

  // The trial: the first k prime1 chunks coded with and without the filter; the filter
  // stays when it makes them smaller, and then local templates replace the main one.
  void e8e9_trial() {
    if (ctx.settings.tuning.early_priming) {
      start_main_template();
      start_prime2_template();
    }
    const FilterTrial& policy = pl.generation().filter_trial;
    size_t k = std::min<size_t>(static_cast<size_t>(policy.chunks), pl.prime1.size());
    if (ctx.settings.tuning.trial_chunks) {
      const int v = *ctx.settings.tuning.trial_chunks;
      k = v < 0 ? pl.prime1.size() : std::min<size_t>(static_cast<size_t>(v), pl.prime1.size());
    }
    std::vector<int> trial(pl.prime1.begin(), pl.prime1.begin() + static_cast<ptrdiff_t>(k));
    // An input of one chunk has no pool: where the generation says so, the trial takes it.
    if (pl.pool.empty() && policy.lone_chunk && S > 0) trial = {0};
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> on_slots;
    std::vector<uint32_t> on_words;
    unsigned long long off = 0, on = 0;
    const bool sampled = trial_takes_samples(trial);
    if (!trial.empty()) {
      filtered = input;
      e8e9_forward(filtered.data(), filtered.size());
    }
    if (sampled) {
      sample_sizes(trial, filtered, off, on);
    } else if (!trial.empty()) {
      on_slots.assign(pl.n * pl.bound, 0);
      on_words.assign(pl.n, 0);
      code_both_sides(ChunkList{trial, pl.chunk, S}, input.data(), filtered.data(),
                      ChunkSlots{slots, pl.bound, words}, ChunkSlots{on_slots, pl.bound, on_words});
      off = coded_bytes(words, trial);
      on = coded_bytes(on_words, trial);
      for (int c : trial) coded[static_cast<size_t>(c)] = 1;
    }
    const bool accept = on < off;
    e8e9 = accept ? 1 : 0;
    ctx.logf("e8e9 auto: off=%llu on=%llu -> %d%s\n", off, on, static_cast<int>(e8e9),
             sampled ? " (sampled)" : "");
    if (!accept) return;
    if (!sampled) {
      slots.swap(on_slots);
      words.swap(on_words);
    }
    // Work started on the unfiltered bytes is dropped before they go.
    main_t.reset();
    p2_t.reset();
    input.swap(filtered);
    // The filter may change the words and the pool (model 1's local templates).
    if (!policy.taken) return;
    ctx.logf("%s", policy.taken(p.words, p.prime_chunks, p.prime1_chunks, S));
    plan();
  }

  // Prime1 chunks from cold models (those the trial has not coded already).
  void code_prime1() {
    std::vector<int> todo;
    for (int c : pl.prime1)
      if (!coded[static_cast<size_t>(c)]) todo.push_back(c);
    const drovik::ModelWords m = pl.words;
    cpu_prime_compress(CoderRun{m, run.tabs, ctx.thread_cap()}, ChunkList{todo, pl.chunk, S},
                       input.data(), ChunkSlots{slots, pl.bound, words}, &ctx.stop());
    for (int c : todo) coded[static_cast<size_t>(c)] = 1;
  }

  // Prime2 chunks from the prime2 template with the prime1 bytes as dictionary.
  void code_prime2(bool log) {
    if (pl.prime2.empty()) return;
    const double t = steady_ms();
    start_prime2_template();
    Template& tmpl = pl.shared_template ? main_t : p2_t;
    tmpl.task.join();
    IndexedDict pd;
    pd.bytes = p2_t.all;
    index_dict(pd, 1);
    // With local templates the primed coder runs on at most 8 threads.
    const int workers = pl.local_templates() > 0 ? std::min(ctx.primed_cap(), 8) : ctx.primed_cap();
    const drovik::ModelWords m = pl.words;
    cpu_primed_compress(CoderRun{m, run.tabs, workers}, ChunkList{pl.prime2, pl.chunk, S},
                        input.data(), TemplateRef{tmpl.blob, tmpl.sc}, pd.view(),
                        ChunkSlots{slots, pl.bound, words}, &ctx.stop());
    if (log) ctx.logf("prime2 %zu chunks cpu %.1fms\n", pl.prime2.size(), steady_ms() - t);
  }

  // Prime work the waves do not need, done while they run or while templates train.
  double code_deferred_prime() {
    const double t = steady_ms();
    code_prime1();
    code_prime2(false);
    const double ms = steady_ms() - t;
    ctx.logf("deferred prime1+prime2 cpu %.1fms in kernel shadow\n", ms);
    return ms;
  }

  // Without primed pool chunks the cold chunks need no template, and the encoder has their
  // bytes, so where the generation says so they join the rest chunks' waves (coded first)
  // instead of a wave of their own that leaves most threads idle.
  bool cold_in_waves() const {
    return pl.generation().prime_schedule.cold_in_waves && pl.prime2.empty() && !pl.rest.empty() &&
           pl.local_templates() == 0;
  }

  // The rest chunks in waves from the main or the local templates, and the cold chunks
  // not coded yet when they join them.
  WaveStats code_rest(bool defer, double& prime_cpu_ms) {
    start_main_template();
    start_preparation();
    // The rest chunks' coders cannot start before their templates either, so deferred
    // prime work fills the wait for templates that are still training.
    bool deferred_done = false;
    const drovik::BackgroundTask& awaited = pl.local_templates() == 0 ? main_t.task : local_task;
    if (defer && awaited.started() && !awaited.finished()) {
      prime_cpu_ms = code_deferred_prime();
      deferred_done = true;
    }
    index_task.join();
    std::vector<int> cold;
    if (cold_in_waves())
      for (int c : pl.prime1)
        if (!coded[static_cast<size_t>(c)]) cold.push_back(c);
    if (cold.empty()) main_t.task.join();
    const drovik::ModelWords m = pl.words;
    if (pl.local_templates() > 0) {
      if (!local_task.started()) {
        std::vector<uint8_t> rebuild = pool_bytes();
        train_local_templates(TrainSettings{m, run.tabs, pl.recipe.passes, false, &ctx},
                              ChunkList{pl.pool, pl.chunk, S}, input.data(), static_cast<int>(pl.n),
                              pl.local_templates(), rebuild, LocalTemplates{local_blobs, local_sc});
      }
      local_task.join();
    }
    const uint64_t sb = pl.state_bytes();
    WaveSetup ws;
    const int W = wave_cap(ctx, sb, static_cast<int>(pl.n), pl.generation().wave_budget);
    ws.run = WaveRun{&ctx, false, W, m, run.tabs, true};
    ws.chunks = WaveChunks{&pl.rest, pl.chunk, S, pl.n, pl.bound};
    if (!cold.empty()) ws.chunks.cold = &cold;
    if (pl.local_templates() > 0) {
      ws.templates.local = &local_blobs;
      ws.templates.local_sc = &local_sc;
    } else if (!cold.empty()) {
      // Model 2 keeps no scalars: only the template's bytes wait.
      ws.templates.await_main = [this] {
        main_t.task.join();
        return ByteView{main_t.blob.data(), main_t.blob.size()};
      };
    } else {
      ws.templates.main = ByteView{main_t.blob.data(), main_t.blob.size()};
      ws.templates.sc = main_t.sc;
    }
    ws.dict.dict = &rest_dict;
    ws.dict.segments = &pl;
    ws.dict.feeder = feeder_started ? &feeder : nullptr;
    ws.enc = WaveEncodeIo{input.data(), slots.data(), words.data()};
    WaveLoop loop(ws);
    loop.start();
    // The deferred prime work runs beside the waves once the first wave is coded.
    if (defer && !deferred_done && loop.wait_first_wave()) prime_cpu_ms = code_deferred_prime();
    return loop.join();
  }

  // The inner archive: header, then every chunk's word and payload.
  std::vector<uint8_t> archive() const {
    const InnerHeader h = header();
    uint64_t total = 60 + 4 * pl.n;
    for (uint64_t c = 0; c < pl.n; c++) total += words[c] & DVK_LEN_MASK;
    std::vector<uint8_t> out;
    out.reserve(total);
    append_inner_header(out, h);
    for (uint64_t c = 0; c < pl.n; c++) {
      append_le32(out, words[c]);
      const uint64_t len = words[c] & DVK_LEN_MASK;
      const uint8_t* s = slots.data() + c * pl.bound;
      out.insert(out.end(), s, s + len);
    }
    return out;
  }
};

}  // namespace

int dvk_compress(CodecRun& run, std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                 std::string& error) {
  drovik::RunContext& ctx = run.ctx;
  Encoder e(run, input);
  e.S = input.size();
  const uint64_t S = e.S;

  // Plan: parameters and chunk lists, searched for in the best-compression mode.
  drovik::Notes notes;
  EncodeChoice best;
  const EncodeChoice* choice = run.choice;
  if (!choice && ctx.settings.coding.best) {
    best = choose_best(input.data(), S, ctx.settings, ctx.thread_cap(), &notes);
    choice = &best;
  }
  if (choice && !choice->archive.empty()) {
    // The search coded the whole input with its choice already: that archive is the
    // result, and the working copy becomes what it coded.
    e.log_notes(notes);
    InnerHeader h;
    std::string why;
    if (!read_inner_header(choice->archive.data(), choice->archive.size(), h, why)) {
      error = why;
      return DROVIK_E_INTERNAL;
    }
    if (h.e8e9) e8e9_forward(input.data(), input.size());
    ctx.logf(
        "compressed %ld -> %zu (chunks %d x %zu, tbits %d, prime_chunks %d, state %.2fMB/chunk)\n",
        static_cast<long>(S), choice->archive.size(), static_cast<int>(h.chunk_count),
        static_cast<size_t>(h.chunk_size), static_cast<int>(h.words.tbits),
        static_cast<int>(h.prime_chunks),
        static_cast<double>(chunk_state_bytes(h.words)) / 1048576.0);
    output = choice->archive;
    run.times = CodecTimes{0, 0, steady_ms() - run.t_start};
    return 0;
  }
  e.p = choose_encode_params(input.data(), S, ctx.settings.coding, choice, &notes);
  e.plan();
  e.log_notes(notes);
  const ArchivePlan& pl = e.pl;
  const double t_lists = steady_ms();
  e.slots.assign(pl.n * pl.bound, 0);
  e.words.assign(pl.n, 0);
  e.coded.assign(pl.n, 0);

  // Gate, entropy and the E8/E9 trial; background work starts as soon as its bytes are
  // final.
  E8Gate gate;
  notes.clear();
  if (S > 0) gate = e8e9_gate(input.data(), S, &notes);
  e.log_notes(notes);
  const double H = gate.entropy;
  const bool random = H > 7.85;
  const bool defer = ctx.settings.tuning.defer_prime && !random && !pl.rest.empty() &&
                     !pl.prime1.empty() && pl.generation().prime_schedule.beside_waves;
  if (choice && choice->e8e9 >= 0) {
    // A choice that settles the filter needs no trial.
    if (choice->e8e9 == 1) {
      e8e9_forward(input.data(), input.size());
      e.e8e9 = 1;
    }
    if (!random) e.start_background();
  } else if (!gate.pass) {
    if (defer) ctx.logf("defer-prime encode (exact)\n");
    if (!random) e.start_background();
  } else if (!pl.pool.empty() || pl.generation().filter_trial.lone_chunk) {
    e.e8e9_trial();
    if (!random) e.start_background();
  }

  // Prime stage: prime1 chunks now unless deferred or coded in the waves (random data
  // keeps them first: their result may end the run).
  ctx.check_cancel();
  if (!defer && (random || !e.cold_in_waves())) e.code_prime1();

  // Nearly random data whose prime1 chunks all stayed raw is stored raw throughout.
  bool raw_all = false;
  if (random && !pl.prime1.empty() && std::all_of(pl.prime1.begin(), pl.prime1.end(), [&](int c) {
        return (e.words[static_cast<size_t>(c)] & DVK_RAW_FLAG) != 0;
      })) {
    e.join_background();
    store_all_raw(input.data(), S, pl.chunk, pl.n, pl.bound, e.slots, e.words);
    ctx.logf("raw-all early exit entropy=%.3f\n", H);
    ctx.progress(0.35, "prime chunks done");
    raw_all = true;
  } else if (random) {
    e.start_background();
  }

  double prime_ms = 0, prime_cpu_ms = 0;
  WaveStats wst;
  if (!raw_all) {
    ctx.check_cancel();
    if (!defer) e.code_prime2(true);
    ctx.check_cancel();
    ctx.progress(0.35, "prime chunks done");
    prime_ms = steady_ms() - t_lists;
    // Template stage and waves.
    if (!pl.rest.empty()) wst = e.code_rest(defer, prime_cpu_ms);
  }

  std::vector<uint8_t> out = e.archive();
  ctx.logf(
      "compressed %ld -> %zu (chunks %d x %zu, tbits %d, prime_chunks %d, state %.2fMB/chunk)\n",
      static_cast<long>(S), out.size(), static_cast<int>(pl.n), static_cast<size_t>(pl.chunk),
      static_cast<int>(e.p.words.tbits), e.p.prime_chunks,
      static_cast<double>(pl.state_bytes()) / 1048576.0);
  const double total_wall = steady_ms() - run.t_start;
  const double mib = static_cast<double>(S) / 1048576.0;
  // Nothing is copied ahead of the prime stage here: the line's h2d figure is 0.
  ctx.logf(
      "timing_ms h2d=%.1f prime_kernel=%.1f prime_cpu=%.1f broadcast=%.1f kernel_best=%.1f "
      "total_wall=%.1f kernel_MBps=%.2f total_MBps=%.2f\n",
      0.0, prime_ms, prime_cpu_ms, wst.broadcast_ms, wst.loop_ms, total_wall,
      mib / ((prime_ms + wst.loop_ms) / 1000.0), mib / (total_wall / 1000.0));
  run.times = CodecTimes{wst.broadcast_ms, wst.loop_ms, total_wall};
  run.plan = pl;
  e.join_background();
  output.swap(out);
  return 0;
}

}  // namespace drovik
