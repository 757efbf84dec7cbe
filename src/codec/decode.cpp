// Decompress path: header of any generation, chunk records, then the all-raw path or the
// coded pipeline.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codec/memory.h"
#include "codec/e8e9.h"
#include "codec/run.h"
#include "codec/waves.h"
#include "common/clock.h"
#include "common/threads.h"
#include "common/zeroed_bytes.h"
#include "model/generation.h"
#include "model/stream_state.h"
#include "prime/archive_plan.h"
#include "prime/prime.h"

namespace drovik {

namespace {

// One decompression in progress. The templates train on background threads from the
// prime chunks as each becomes final (its completion flag), while the prime chunks are
// still being decoded.
struct Decoder {
  Decoder(CodecRun& r, const ArchivePlan& p, ByteView a, const std::vector<uint32_t>& w,
          const std::vector<uint64_t>& offsets)
      : run(r), ctx(r.ctx), pl(p), archive(a), words(w), at(offsets), done(p.n), prime2(p.prime2) {}

  CodecRun& run;
  drovik::RunContext& ctx;
  const ArchivePlan pl;
  ByteView archive;
  const std::vector<uint32_t>& words;
  const std::vector<uint64_t>& at;  // payload offsets in the archive
  // The output, touched only as chunks are decoded: damage found early costs no more.
  drovik::ZeroedBytes out;
  drovik::CompletionFlags done;
  // The prime2 chunks in the order they are decoded: first those the main template learns.
  std::vector<int> prime2;
  ChunkVerifier verify;  // every decoded chunk, with the original's CRC-32s when given
  // The pool chunks' checks, through the verifier.
  ListedChecks checks{&ctx.stop(), [this](int64_t position, int c, const CoderWatch& watch) {
                        return verify.check(position, c, watch);
                      }};
  int primed_cap = 0;

  std::vector<uint8_t> samples_p, tmpl_p, samples_b, tmpl_m;
  drovik::Scalars sc_p{}, sc_m{};
  bool main_incremental = false;
  drovik::BackgroundTask p2_th, main_th;
  // On an early exit (an exception) the trainers must not wait for chunks that will never
  // be decoded: every flag is raised before they are joined.
  struct ReleaseFlags {
    drovik::CompletionFlags& f;
    ~ReleaseFlags() { f.set_all(); }
  } release{done};

  // The output and the checks of its chunks.
  void prepare(const ChunkCrcs& crcs, bool filtered) {
    out = drovik::ZeroedBytes(pl.size);
    // A filtered archive's chunks are known only after the filter is undone over the whole
    // output; the caller checks their CRCs.
    verify.init(filtered ? nullptr : crcs.values, crcs.count, out.data(), pl.chunk, pl.size, pl.n,
                &ctx.stop());
  }

  // Frees the prime2 template and its samples once the prime2 chunks are decoded: the rest
  // chunks never read them (unless the main template is the prime2 chunks' template).
  void drop_prime2_template() {
    if (pl.shared_template) return;
    p2_th.join();
    std::vector<uint8_t>().swap(tmpl_p);
    std::vector<uint8_t>().swap(samples_p);
  }

  // Frees what only the rest chunks read, once they are decoded.
  void drop_main_template() {
    main_th.join();
    std::vector<uint8_t>().swap(tmpl_m);
    std::vector<uint8_t>().swap(samples_b);
  }

  // The prime chunks' payloads, read where they lie in the archive.
  StoredSlots stored() const { return StoredSlots(archive, at.data(), words); }

  // The prime2 template on the prime1 chunks, and the main template on the pool's samples;
  // the prime2 chunks the main template waits for are decoded first.
  void start_trainers() {
    if (pl.legacy != 0) return;
    if (!pl.prime2.empty() && !pl.shared_template) {
      p2_th.start([this, threads = ctx.thread_cap()] {
        std::vector<TrainSeg> segs =
            train_segments(pl.prime1, static_cast<int>(pl.prime1.size()), pl.chunk, pl.size, 0);
        incremental_train(TrainSettings{pl.words, run.tabs, pl.recipe.passes, false, nullptr,
                                        threads, &ctx.stop()},
                          segs, pl.chunk, out.data(), done, samples_p,
                          TrainedTemplate{tmpl_p, sc_p});
      });
    }
    if (pl.rest.empty() || pl.local_templates() != 0) return;
    std::vector<TrainSeg> segs =
        train_segments(pl.pool, pl.train, pl.chunk, pl.size, pl.recipe.sample_cap);
    if (!prime2.empty()) {
      std::vector<int> first;
      for (const TrainSeg& g : segs)
        if (std::find(prime2.begin(), prime2.end(), g.chunk) != prime2.end() &&
            std::find(first.begin(), first.end(), g.chunk) == first.end())
          first.push_back(g.chunk);
      for (int c : prime2)
        if (std::find(first.begin(), first.end(), c) == first.end()) first.push_back(c);
      prime2.swap(first);
    }
    main_incremental = true;
    main_th.start([this, segs, threads = ctx.thread_cap()] {
      incremental_train(
          TrainSettings{pl.words, run.tabs, pl.recipe.passes, false, nullptr, threads, &ctx.stop()},
          segs, pl.chunk, out.data(), done, samples_b, TrainedTemplate{tmpl_m, sc_m});
    });
  }

  void decode_prime1() {
    cpu_prime_decompress(CoderRun{pl.words, run.tabs, ctx.thread_cap()},
                         ChunkList{pl.prime1, pl.chunk, pl.size}, stored(), out.data(), &done,
                         &checks);
  }

  // Prime2 chunks from the prime2 template with the prime1 bytes as dictionary.
  void decode_prime2(int W) {
    if (prime2.empty()) return;
    const double t7 = steady_ms();
    std::vector<uint8_t> all_p;
    if (pl.legacy != 0) {
      build_samples(pl.prime1, static_cast<int>(pl.prime1.size()), pl.chunk, out.data(), pl.size,
                    all_p, samples_p, 0);
      drovik::prime_template(TrainSettings{pl.words, run.tabs, pl.recipe.passes, pl.legacy != 0,
                                           &ctx, ctx.thread_cap()},
                             ByteView{samples_p.data(), samples_p.size()},
                             ByteView{all_p.data(), all_p.size()}, 65536,
                             TrainedTemplate{tmpl_p, sc_p});
    } else if (pl.shared_template) {
      // The main template learned the prime1 chunks: it is the prime2 chunks' template.
      main_th.join();
      all_p = samples_b;
    } else {
      p2_th.join();
      all_p = samples_p;
      finish_template(tmpl_p, pl.words, ByteView{all_p.data(), all_p.size()});
    }
    IndexedDict pd;
    pd.bytes = all_p;
    index_dict(pd, 1);
    const std::vector<uint8_t>& tmpl = pl.shared_template ? tmpl_m : tmpl_p;
    const drovik::Scalars& sc = pl.shared_template ? sc_m : sc_p;
    if (pl.gpu_prime2) {
      WaveSetup ws = wave_setup(W, prime2, &pd);
      ws.templates.main = ByteView{tmpl.data(), tmpl.size()};
      ws.templates.sc = sc;
      ws.dec.verify = &verify;
      run_waves(ws);
      for (int c : prime2) done.set(static_cast<size_t>(c));
      ctx.logf("prime2 %zu chunks gpu %.1fms\n", prime2.size(), steady_ms() - t7);
      return;
    }
    // Without a cap from the caller, the primed coder and the later stages of this run
    // keep to 10 threads (8 with local templates).
    ctx.lower_primed_default(pl.local_templates() > 0 ? 8 : 10);
    cpu_primed_decompress(CoderRun{pl.words, run.tabs, ctx.primed_cap()},
                          ChunkList{prime2, pl.chunk, pl.size}, stored(), TemplateRef{tmpl, sc},
                          pd.view(), out.data(), &done, &checks);
    ctx.logf("prime2 %zu chunks cpu %.1fms\n", prime2.size(), steady_ms() - t7);
  }

  WaveSetup wave_setup(int W, const std::vector<int>& list, IndexedDict* dict) {
    WaveSetup ws;
    ws.run = WaveRun{&ctx, true, W, pl.words, run.tabs, false};
    ws.chunks = WaveChunks{&list, pl.chunk, pl.size, pl.n, pl.bound};
    ws.dict.dict = dict;
    ws.dec.archive = archive.data;
    ws.dec.payload_at = at.data();
    ws.dec.stored = words.data();
    ws.dec.dst = out.data();
    return ws;
  }

  // The template stage (main or local templates, the rest chunks' dictionary), then the rest
  // chunks in waves.
  WaveStats decode_rest(int W, double& prime_cpu_ms) {
    const double t9 = steady_ms();
    std::vector<uint8_t> all_a, samples_main;
    build_samples(pl.pool, pl.train, pl.chunk, out.data(), pl.size, all_a, samples_main,
                  pl.recipe.sample_cap);
    IndexedDict rest_dict;
    drovik::BackgroundTask index_task;
    index_task.start([&] { build_pool_dict(rest_dict, all_a, pl, 1); });
    std::vector<std::vector<uint8_t>> local_blobs;
    std::vector<drovik::Scalars> local_sc;
    if (pl.local_templates() > 0) {
      std::vector<uint8_t> rebuild = all_a;
      train_local_templates(
          TrainSettings{pl.words, run.tabs, pl.recipe.passes, pl.legacy != 0, &ctx},
          ChunkList{pl.pool, pl.chunk, pl.size}, out.data(), static_cast<int>(pl.n),
          pl.local_templates(), rebuild, LocalTemplates{local_blobs, local_sc});
    } else if (main_incremental) {
      main_th.join();
      finish_template(tmpl_m, pl.words, ByteView{all_a.data(), all_a.size()});
    } else {
      drovik::prime_template(TrainSettings{pl.words, run.tabs, pl.recipe.passes, pl.legacy != 0,
                                           &ctx, ctx.thread_cap()},
                             ByteView{samples_main.data(), samples_main.size()},
                             ByteView{all_a.data(), all_a.size()}, 65536,
                             TrainedTemplate{tmpl_m, sc_m});
    }
    std::vector<uint8_t>().swap(samples_main);
    index_task.join();
    prime_cpu_ms = steady_ms() - t9;
    // A run beside another lets the next one begin.
    if (ctx.settings.tuning.rest_begins) ctx.settings.tuning.rest_begins();

    WaveSetup ws = wave_setup(W, pl.rest, &rest_dict);
    if (pl.local_templates() > 0) {
      ws.templates.local = &local_blobs;
      ws.templates.local_sc = &local_sc;
    } else {
      ws.templates.main = ByteView{tmpl_m.data(), tmpl_m.size()};
      ws.templates.sc = sc_m;
    }
    ws.dict.segments = &pl;
    ws.dict.pool = &all_a;
    ws.dec.verify = &verify;
    const WaveStats st = run_waves(ws);
    drop_main_template();
    return st;
  }
};

int decode_coded(CodecRun& run, const uint8_t* archive, size_t archive_size, const InnerHeader& h,
                 const std::vector<uint32_t>& words, const std::vector<uint64_t>& at,
                 drovik::ZeroedBytes& output, std::string& error) {
  drovik::RunContext& ctx = run.ctx;
  switch (model_generation(h.words).check_words(h.words.model_copy(), error)) {
    case WordsVerdict::kSound:
      break;
    case WordsVerdict::kUnsupported:
      return DROVIK_E_UNSUPPORTED;
    case WordsVerdict::kDamaged:
      return DROVIK_E_CORRUPT;
  }
  const ArchivePlan plan = plan_archive(h);
  // Over the caller's limit or what the machine can give, the decode takes fewer threads,
  // and is refused before any state is allocated when one thread does not fit either.
  const int threads = ctx.workers(plan.n);
  const int fit =
      threads_that_fit(decode_need(h, archive_size), threads,
                       memory_bound(ctx.settings.resources.memory_limit), "decompression", error);
  if (fit == 0) return DROVIK_E_MEMORY;
  if (fit < threads) ctx.lower_thread_cap(fit);

  // The output's allocation and its chunk checks (the line's h2d figure).
  const double prepare_start = steady_ms();
  Decoder d(run, plan, ByteView{archive, archive_size}, words, at);
  d.prepare(run.chunk_crcs, h.e8e9 != 0);
  const double prepare_ms = steady_ms() - prepare_start;
  d.start_trainers();

  // Prime stage: prime1 chunks from cold models, then the prime2 chunks.
  const double t_prime = steady_ms();
  ctx.check_cancel();
  d.decode_prime1();
  ctx.check_cancel();
  const int W =
      wave_cap(ctx, plan.state_bytes(), static_cast<int>(plan.n), plan.generation().wave_budget);
  if (!d.verify.failed()) {
    d.decode_prime2(W);
    d.drop_prime2_template();
  }
  ctx.check_cancel();
  ctx.progress(0.35, "prime chunks done");
  const double prime_ms = steady_ms() - t_prime;

  double prime_cpu_ms = 0;
  WaveStats wst;
  if (!plan.rest.empty() && !d.verify.failed()) wst = d.decode_rest(W, prime_cpu_ms);
  run.work = DecodeWork{d.verify.chunks_begun(), d.verify.bytes_decoded()};
  if (d.verify.failed()) {
    error = d.verify.message();
    return DROVIK_E_CORRUPT;
  }

  ctx.logf("decompressed %ld -> %zu (chunks %d x %zu, tbits %d, prime_chunks %d)\n",
           static_cast<long>(plan.size), static_cast<size_t>(plan.size), static_cast<int>(plan.n),
           static_cast<size_t>(plan.chunk), plan.words.tbits, static_cast<int>(h.prime_chunks));
  const double total_wall = steady_ms() - run.t_start;
  const double mib = static_cast<double>(plan.size) / 1048576.0;
  ctx.logf(
      "timing_ms h2d=%.1f prime_kernel=%.1f prime_cpu=%.1f broadcast=%.1f kernel_best=%.1f "
      "total_wall=%.1f kernel_MBps=%.2f total_MBps=%.2f\n",
      prepare_ms, prime_ms, prime_cpu_ms, wst.broadcast_ms, wst.loop_ms, total_wall,
      mib / ((prime_ms + wst.loop_ms) / 1000.0), mib / (total_wall / 1000.0));
  run.times = CodecTimes{wst.broadcast_ms, wst.loop_ms, total_wall};

  // Joins, then the inverse filter over the whole output.
  d.p2_th.join();
  d.main_th.join();
  if (h.e8e9 != 0) e8e9_inverse(d.out.data(), d.out.size());
  output = std::move(d.out);  // handed over, not copied
  return 0;
}

}  // namespace

int dvk_decompress(CodecRun& run, const uint8_t* archive, size_t archive_size,
                   drovik::ZeroedBytes& output, std::string& error) {
  // The caller may have checked the archive already; these checks keep a damaged or
  // hand-made one from reading past the end or asking for absurd amounts of memory.
  InnerHeader h;
  ChunkWalk walk;
  if (!read_inner_header(archive, archive_size, h, error) || !check_inner_geometry(h, error) ||
      !walk_chunks(archive, archive_size, h, walk, error))
    return DROVIK_E_CORRUPT;
  const uint64_t S = h.orig_size, cs = h.chunk_size, n = h.chunk_count;
  std::vector<uint32_t> words(n);
  std::vector<uint64_t> at(n);  // payload offsets in the archive
  for (uint64_t c = 0; c < n; c++) {
    words[c] = walk.records[c].word;
    at[c] = walk.records[c].offset;
  }
  const bool all_raw = walk.all_raw();
  std::vector<ChunkRecord>().swap(walk.records);

  if (all_raw) {
    drovik::ZeroedBytes out(S);
    for (uint64_t c = 0; c < n; c++) {
      const uint64_t L = words[c] & DVK_LEN_MASK;
      if (L) std::memcpy(out.data() + c * cs, archive + at[c], L);
    }
    if (h.e8e9 != 0) e8e9_inverse(out.data(), out.size());
    run.ctx.logf("decompressed raw-all %zu\n", static_cast<size_t>(S));
    run.times.total_ms = steady_ms() - run.t_start;
    output = std::move(out);
    return 0;
  }
  return decode_coded(run, archive, archive_size, h, words, at, output, error);
}

}  // namespace drovik
