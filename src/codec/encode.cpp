// Compress path: parameters, chunk lists, E8/E9 decision, prime chunks, templates, the
// chunk waves and the archive. Background tasks only read input bytes, so their timing
// never changes an output byte.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "codec/e8e9.h"
#include "codec/exec.h"
#include "codec/params.h"
#include "codec/run.h"
#include "codec/task.h"
#include "codec/waves.h"
#include "model/state.h"
#include "prime/prime.h"

namespace {

// A template and the samples it was primed on.
struct Template {
  std::vector<uint8_t> all, samples, blob;
  dvk::Scalars sc{};
  Task task;
  // Joins the task and forgets its results, so that it can be started again.
  void reset() {
    task.reset();
    std::vector<uint8_t>().swap(all);
    std::vector<uint8_t>().swap(samples);
    std::vector<uint8_t>().swap(blob);
    sc = dvk::Scalars{};
  }
};

// Every chunk stored as it is, with the raw flag in its word.
void store_all_raw(const uint8_t* in, uint64_t S, uint64_t chunk, uint64_t n, uint64_t bound,
                   std::vector<uint8_t>& slots, std::vector<uint32_t>& words) {
  for (uint64_t c = 0; c < n; c++) {
    uint64_t b = c * chunk, e = std::min<uint64_t>(b + chunk, S);
    uint64_t L = e > b ? e - b : 0;
    if (L) std::memcpy(slots.data() + c * bound, in + b, L);
    words[c] = (uint32_t)L | DVK_RAW;
  }
}

std::vector<int> minus(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> r;
  for (int x : a)
    if (std::find(b.begin(), b.end(), x) == b.end()) r.push_back(x);
  return r;
}

std::vector<int> rest_of(uint64_t n, const std::vector<int>& pool) {
  std::vector<char> in(n, 0);
  for (int c : pool) in[(size_t)c] = 1;
  std::vector<int> r;
  for (uint64_t c = 0; c < n; c++)
    if (!in[c]) r.push_back((int)c);
  return r;
}

}  // namespace

int dvk_compress(DvkRun& run, std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                 std::string& error) {
  (void)error;
  const DvkOptions& opts = *run.opts;
  const dvk::Tabs& tabs = run.tabs;
  const uint64_t S = input.size();

  // 1. Parameters.
  DvkParams p = auto_params(input.data(), S, opts.chunk, opts.prime_chunks);
  const double h2d0 = dvk_now_ms();
  const double h2d1 = dvk_now_ms();
  const uint64_t chunk = p.chunk, n = p.n, bound = chunk_bound(chunk);
  const int span = p.seg_span;
  int L = 0;
  auto passes = [&] { return (int)((p.variant_word >> 22) & 3) + 1; };
  auto sbytes = [&] {
    return dvk::state_bytes((int)p.tbits, dvk::nmix_of_mask(p.variant_word),
                            dvk::nm_of_mask(p.variant_word));
  };

  // 2. Chunk lists.
  std::vector<int> pool = prime_pool((int)n, p.prime_chunks, p.prime1_chunks, 0);
  std::vector<int> prime1 = prime1_indices((int)n, p.prime_chunks, p.prime1_chunks, 0);
  std::vector<int> prime2 = minus(pool, prime1);
  std::vector<int> rest = rest_of(n, pool);
  const double t_lists = dvk_now_ms();

  // 3. Chunk slots and words.
  std::vector<uint8_t> slots(n * bound, 0);
  std::vector<uint32_t> words(n, 0);

  // What the background tasks write comes first, so that on any early exit the tasks
  // (declared after it) are joined before it goes.
  std::vector<std::vector<uint8_t>> local_blobs;
  std::vector<dvk::Scalars> local_sc;
  KernelDict kdict;
  std::vector<uint8_t> all_a_local;  // pool bytes for the local-template path
  Template main_t, p2_t;
  Task local_task, upload_task;
  SegmentFeeder feeder;
  bool feeder_started = false;

  auto start_main = [&] {
    if (main_t.task.started() || rest.empty() || L != 0) return;
    build_samples(pool, p.train_chunks, chunk, input.data(), S, main_t.all, main_t.samples,
                  (int)((p.ext_word >> 27) * 512));
    main_t.task.start([&, pv = passes()] {
      dvk::prime_template(main_t.samples.data(), main_t.samples.size(), (int)p.tbits,
                          (int)p.ext_word, p.learning_rate, tabs, 0, main_t.blob, main_t.sc,
                          main_t.all.data(), main_t.all.size(), (int)p.flags, p.variant_word, pv,
                          65536);
    });
  };
  auto start_prime2 = [&] {
    if (p2_t.task.started() || prime2.empty()) return;
    build_samples(prime1, (int)prime1.size(), chunk, input.data(), S, p2_t.all, p2_t.samples, 0);
    p2_t.task.start([&, pv = passes()] {
      dvk::prime_template(p2_t.samples.data(), p2_t.samples.size(), (int)p.tbits,
                          (int)p.ext_word, p.learning_rate, tabs, 0, p2_t.blob, p2_t.sc,
                          p2_t.all.data(), p2_t.all.size(), (int)p.flags, p.variant_word, pv,
                          65536);
    });
  };
  // The pool bytes in full: dictionary of the kernels and rebuild data of the templates.
  auto pool_bytes = [&]() -> const std::vector<uint8_t>& {
    if (L == 0 && main_t.task.started()) return main_t.all;
    if (all_a_local.empty() && !pool.empty()) {
      std::vector<uint8_t> unused;
      build_samples(pool, (int)pool.size(), chunk, input.data(), S, all_a_local, unused, 0);
    }
    return all_a_local;
  };
  auto start_prep = [&] {
    if (rest.empty()) return;
    const std::vector<uint8_t>* all_a = &pool_bytes();
    if (L > 0) {
      local_task.start([&, all_a, pv = passes()] {
        std::vector<uint8_t> rebuild = *all_a;
        train_local_templates(pool, input.data(), chunk, S, (int)n, L, (int)p.tbits,
                              (int)p.ext_word, p.learning_rate, tabs, 0, (int)p.flags,
                              p.variant_word, rebuild, local_blobs, local_sc, pv);
      });
    }
    upload_task.start([&, all_a] {
      kdict.bytes.reserve(all_a->size() + std::min<uint64_t>((uint64_t)span * chunk, S));
      kdict.bytes.assign(all_a->begin(), all_a->end());
      index_dict(kdict, 4);
    });
    if (span != 0 && L == 0 && !feeder_started) {
      feeder_started = true;
      feeder.start(&pool_bytes(), input.data(), S, chunk, (uint64_t)span, n);
    }
  };

  // 4. Gate and entropy.
  E8Gate gate;
  if (S > 0) gate = e8e9_gate(input.data(), S);
  const double H = gate.entropy;
  const bool random = H > 7.85;
  uint32_t e8e9 = 0;
  bool defer = false;
  std::vector<char> coded(n, 0);  // prime chunks already coded by the trial

  // 5. Schedule.
  if (!gate.pass) {
    defer = g_defer_prime && !random && !rest.empty() && !prime1.empty();
    if (defer) dvk_logf("defer-prime encode (exact)\n");
    if (!random) {
      start_main();
      start_prime2();
      start_prep();
    }
  } else if (!pool.empty()) {
    defer = g_defer_prime && !random && !rest.empty() && !prime1.empty();
    const char* early = std::getenv("DVK_SPEC_TRAIN");
    if (early && std::strcmp(early, "1") == 0) {
      start_main();
      start_prime2();
    }
    // Trial: the first k prime1 chunks coded with and without the filter.
    size_t k = std::min<size_t>(16, prime1.size());
    if (const char* tn = std::getenv("DVK_TRIAL_N")) {
      int v = dvk_atol(tn);
      k = v < 0 ? prime1.size() : std::min<size_t>((size_t)v, prime1.size());
    }
    std::vector<int> trial(prime1.begin(), prime1.begin() + (ptrdiff_t)k);
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> on_slots;
    std::vector<uint32_t> on_words;
    unsigned long long off = 0, on = 0;
    if (!trial.empty()) {
      filtered = input;
      e8e9_forward(filtered.data(), filtered.size());
      on_slots.assign(n * bound, 0);
      on_words.assign(n, 0);
      cpu_prime_compress(trial, chunk, input.data(), S, (int)p.tbits, (int)p.ext_word,
                         p.learning_rate, tabs, (int)p.flags, p.variant_word, slots, bound, words);
      cpu_prime_compress(trial, chunk, filtered.data(), S, (int)p.tbits, (int)p.ext_word,
                         p.learning_rate, tabs, (int)p.flags, p.variant_word, on_slots, bound,
                         on_words);
      for (int c : trial) {
        off += words[(size_t)c] & 0x7FFFFFFFu;
        on += on_words[(size_t)c] & 0x7FFFFFFFu;
        coded[(size_t)c] = 1;
      }
    }
    const bool accept = on < off;
    e8e9 = accept ? 1 : 0;
    dvk_logf("e8e9 auto: off=%llu on=%llu -> %d\n", off, on, (int)e8e9);
    if (accept) {
      slots.swap(on_slots);
      words.swap(on_words);
      // Work started on the unfiltered bytes is dropped before they go.
      main_t.reset();
      p2_t.reset();
      input.swap(filtered);
      if (p.prime_chunks != 32 || p.prime1_chunks != 4 || S < 8 * DVK_MIB) {
        p.variant_word |= 0x180000;
        dvk_logf("auto local8 (e8e9 accepted)\n");
      } else {
        p.prime_chunks = 56;
        pool = prime_pool((int)n, 56, 4, 16);
        prime2 = minus(pool, prime1);
        rest = rest_of(n, pool);
        p.variant_word = (p.variant_word & ~0x380000u) + 0x200000u;
        dvk_logf("auto local16/pc56 (e8e9 accepted)\n");
      }
      uint32_t e = (p.variant_word >> 19) & 7;
      L = e ? 1 << e : 0;
    }
    std::vector<uint8_t>().swap(filtered);
    std::vector<uint8_t>().swap(on_slots);
    std::vector<uint32_t>().swap(on_words);
    if (!random) {
      start_main();
      start_prime2();
      start_prep();
    }
  }

  const uint64_t sb = sbytes();
  auto code_prime1 = [&] {
    std::vector<int> todo;
    for (int c : prime1)
      if (!coded[(size_t)c]) todo.push_back(c);
    cpu_prime_compress(todo, chunk, input.data(), S, (int)p.tbits, (int)p.ext_word,
                       p.learning_rate, tabs, (int)p.flags, p.variant_word, slots, bound, words);
    for (int c : todo) coded[(size_t)c] = 1;
  };
  auto code_prime2 = [&](bool log) {
    if (prime2.empty()) return;
    double t = dvk_now_ms();
    start_prime2();
    p2_t.task.join();
    KernelDict pd;
    pd.bytes = p2_t.all;
    index_dict(pd, 1);
    // With local templates the primed coder runs on at most 8 threads. The cap is put back
    // afterwards, so that the chunk waves (and later runs) keep the user's thread count.
    const int saved_cap = g_cpu_threads;
    if (L > 0) g_cpu_threads = std::min(g_cpu_threads, 8);
    cpu_primed_compress(prime2, chunk, input.data(), S, (int)p.tbits, (int)p.ext_word,
                        p.learning_rate, tabs, (int)p.flags, p.variant_word, p2_t.blob, p2_t.sc,
                        pd.len() ? pd.bytes.data() : nullptr, (int)pd.len(), pd.tab(pd.head4),
                        pd.tab(pd.head8), DVK_DICT_MASK, pd.tab(pd.prev4), pd.tab(pd.prev8),
                        slots, bound, words, pd.tab(pd.older4), pd.tab(pd.older8));
    g_cpu_threads = saved_cap;
    if (log) dvk_logf("prime2 %zu chunks cpu %.1fms\n", prime2.size(), dvk_now_ms() - t);
  };

  // 6. Prime1 chunks.
  if (!defer) code_prime1();

  // 7. Raw-all early exit for nearly random data.
  bool raw_all = false;
  if (random && !prime1.empty() &&
      std::all_of(prime1.begin(), prime1.end(),
                  [&](int c) { return (words[(size_t)c] & DVK_RAW) != 0; })) {
    main_t.task.join();
    p2_t.task.join();
    local_task.join();
    upload_task.join();
    feeder.stop();
    store_all_raw(input.data(), S, chunk, n, bound, slots, words);
    dvk_logf("raw-all early exit entropy=%.3f\n", H);
    if (g_progress) g_progress(0.35, "prime chunks done");
    raw_all = true;
  } else if (random) {
    start_main();
    start_prime2();
    start_prep();
  }

  double prime_kernel_ms = 0, prime_cpu_ms = 0;
  WaveStats wst;
  if (!raw_all) {
    // 8. Prime2 chunks.
    if (!defer) code_prime2(true);
    // 9.
    if (g_progress) g_progress(0.35, "prime chunks done");
    prime_kernel_ms = dvk_now_ms() - t_lists;

    // 10. The rest in waves.
    if (!rest.empty()) {
      start_main();
      start_prep();
      // On this backend the kernels cannot start before their templates either, so
      // deferred prime work fills the wait for templates that are still training.
      bool deferred_done = false;
      auto deferred = [&] {
        if (deferred_done) return;
        deferred_done = true;
        double t = dvk_now_ms();
        code_prime1();
        code_prime2(false);
        prime_cpu_ms = dvk_now_ms() - t;
        dvk_logf("deferred prime1+prime2 cpu %.1fms in kernel shadow\n", prime_cpu_ms);
      };
      const Task& awaited = L == 0 ? main_t.task : local_task;
      if (defer && awaited.started() && !awaited.finished()) deferred();
      upload_task.join();
      main_t.task.join();
      std::vector<const uint8_t*> local_ptrs;
      if (L > 0) {
        if (!local_task.started()) {
          std::vector<uint8_t> rebuild = pool_bytes();
          train_local_templates(pool, input.data(), chunk, S, (int)n, L, (int)p.tbits,
                                (int)p.ext_word, p.learning_rate, tabs, 0, (int)p.flags,
                                p.variant_word, rebuild, local_blobs, local_sc, passes());
        }
        local_task.join();
        for (auto& b : local_blobs) local_ptrs.push_back(b.data());
      }
      WaveSetup ws;
      ws.rest = &rest;
      ws.chunk = chunk;
      ws.S = S;
      ws.n = n;
      ws.bound = bound;
      ws.state_bytes = sb;
      ws.W = wave_cap(sb, (int)n);
      ws.tbits = p.tbits;
      ws.ext_word = p.ext_word;
      ws.flags = p.flags;
      ws.variant_word = p.variant_word;
      ws.lr = p.learning_rate;
      ws.tabs = tabs;
      if (L > 0) {
        ws.L = L;
        ws.local = local_ptrs.data();
        ws.local_sc = local_sc.data();
      } else {
        ws.tmpl = main_t.blob.data();
        ws.sc = main_t.sc;
      }
      ws.dict = &kdict;
      ws.span = L == 0 ? span : 0;
      ws.src = input.data();
      ws.slots = slots.data();
      ws.words = words.data();
      ws.feeder = feeder_started ? &feeder : nullptr;
      ws.progress = true;
      if (defer) ws.after_first_wave = deferred;
      wst = run_waves(ws);
    }
  }

  // 11. The archive.
  DvkHeader h;
  h.orig_size = S;
  h.chunk_size = (uint32_t)chunk;
  h.tbits = p.tbits;
  h.chunk_count = (uint32_t)n;
  h.prime_chunks = (uint32_t)p.prime_chunks;
  h.prime1_chunks = (uint32_t)std::max(p.prime1_chunks, 0);
  h.ext_word = p.ext_word;
  h.segment_word = span ? (uint32_t)span + 16 : 0;
  h.train_chunks = (uint32_t)p.train_chunks;
  h.flags = p.flags;
  h.variant_word = p.variant_word;
  h.e8e9 = e8e9;
  h.learning_rate = p.learning_rate;
  uint64_t total = 60 + 4 * n;
  for (uint64_t c = 0; c < n; c++) total += words[c] & 0x7FFFFFFFu;
  std::vector<uint8_t> out;
  out.reserve(total);
  put_header(out, h);
  for (uint64_t c = 0; c < n; c++) {
    put_u32(out, words[c]);
    uint64_t len = words[c] & 0x7FFFFFFFu;
    const uint8_t* s = slots.data() + c * bound;
    out.insert(out.end(), s, s + len);
  }

  // 12. Summary lines.
  dvk_logf("compressed %ld -> %zu (chunks %d x %zu, tbits %d, prime_chunks %d, state %.2fMB/chunk)\n",
           (long)S, out.size(), (int)n, (size_t)chunk, (int)p.tbits, p.prime_chunks,
           (double)sb / 1048576.0);
  double total_wall = dvk_now_ms() - run.t_start;
  double mib = (double)S / 1048576.0;
  dvk_logf("timing_ms h2d=%.1f prime_kernel=%.1f prime_cpu=%.1f broadcast=%.1f kernel_best=%.1f "
           "total_wall=%.1f kernel_MBps=%.2f total_MBps=%.2f\n",
           h2d1 - h2d0, prime_kernel_ms, prime_cpu_ms, wst.broadcast_ms, wst.loop_ms, total_wall,
           mib / ((prime_kernel_ms + wst.loop_ms) / 1000.0), mib / (total_wall / 1000.0));
  g_last_times = DvkTimes{wst.broadcast_ms, wst.loop_ms, total_wall};

  // 13. Join whatever still runs.
  main_t.task.join();
  p2_t.task.join();
  local_task.join();
  upload_task.join();
  feeder.stop();
  output.swap(out);
  return 0;
}
