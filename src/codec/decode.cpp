// Decompress path: header of any generation, chunk records, then the all-raw path or the
// coded pipeline.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "codec/e8e9.h"
#include "codec/run.h"
#include "codec/waves.h"
#include "common/clock.h"
#include "common/threads.h"
#include "model/kernels.h"
#include "model/state.h"
#include "prime/prime.h"

namespace {

const char* BAD_MAGIC = "bad magic (DVKB/DVKA/DVK9/DVK8/DVK7 expected)";

// Reads the header with the layout of its generation; false for a bad magic or length.
bool read_header(const uint8_t* p, size_t len, DvkHeader& h, size_t& hdr_len) {
  if (len < 56) return false;
  if (len >= 60 && std::memcmp(p, "DVKB", 4) == 0) h.gen = 11;
  else if (len >= 60 && std::memcmp(p, "DVKA", 4) == 0) h.gen = 10;
  else if (len >= 60 && std::memcmp(p, "DVK9", 4) == 0) h.gen = 9;
  else if (len >= 60 && std::memcmp(p, "DVK8", 4) == 0) h.gen = 8;
  else if (std::memcmp(p, "DVK7", 4) == 0) h.gen = 7;
  else return false;
  h.orig_size = (uint64_t)load_le32(p + 4) | ((uint64_t)load_le32(p + 8) << 32);
  h.chunk_size = load_le32(p + 12);
  h.tbits = load_le32(p + 16);
  h.chunk_count = load_le32(p + 20);
  h.prime_chunks = load_le32(p + 24);
  size_t o = 28;
  if (h.gen == 7) {
    h.prime1_chunks = 0;
  } else {
    h.prime1_chunks = load_le32(p + 28);
    o = 32;
  }
  h.ext_word = load_le32(p + o);
  h.segment_word = load_le32(p + o + 4);
  h.train_chunks = load_le32(p + o + 8);
  h.flags = load_le32(p + o + 12);
  h.variant_word = load_le32(p + o + 16);
  h.e8e9 = load_le32(p + o + 20);
  uint32_t lr = load_le32(p + o + 24);
  std::memcpy(&h.learning_rate, &lr, 4);
  hdr_len = o + 28;
  if (h.gen <= 8) h.variant_word &= ~0x40000u;
  return true;
}

// Memory available to the kernel's own estimate (MemAvailable), in bytes; 0 when unknown.
uint64_t available_memory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return (uint64_t)kib << 10;
}

// Memory this process can be given, in bytes (0 when unknown): what the machine has free
// (its physical memory when that is unknown), lowered by any address-space or data-segment
// limit the process runs under.
uint64_t machine_memory() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  uint64_t have = pages > 0 && page > 0 ? (uint64_t)pages * (uint64_t)page : 0;
  const uint64_t avail = available_memory();
  if (avail && (have == 0 || avail < have)) have = avail;
  for (int res : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl;
    if (getrlimit(res, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        (have == 0 || (uint64_t)rl.rlim_cur < have))
      have = (uint64_t)rl.rlim_cur;
  }
  return have;
}


std::vector<int> minus(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> r;
  for (int x : a)
    if (std::find(b.begin(), b.end(), x) == b.end()) r.push_back(x);
  return r;
}

int decode_coded(DvkRun& run, const uint8_t* archive, size_t archive_size, const DvkHeader& h,
                 const std::vector<uint32_t>& words, const std::vector<uint64_t>& at,
                 std::vector<uint8_t>& output, std::string& error) {
  const dvk::Tabs& tabs = run.tabs;
  dvk::RunContext& ctx = run.ctx;
  const uint32_t flags_stored = h.flags;
  const uint32_t flags = h.flags & ~2u;  // the model's copy
  const uint32_t vw = h.variant_word;
  if (!dvk::check_config(h.tbits, h.ext_word, flags, vw, error)) return DROVIK_E_UNSUPPORTED;
  const dvk::ModelParams m{(int)h.tbits, (int)h.ext_word, h.learning_rate, (int)flags, vw};

  const uint64_t S = h.orig_size, chunk = h.chunk_size, n = h.chunk_count;
  const uint64_t bound = chunk_bound(chunk);
  const int32_t segv = (int32_t)h.segment_word;
  const int span = std::max(segv, 16) - 16;
  const int legacy = span == 0 ? segv : 0;
  const uint32_t e = (vw >> 19) & 7;
  const int L = e ? 1 << e : 0;
  const int passes = (int)((vw >> 22) & 3) + 1;
  const int P = (int)h.prime_chunks, P1 = (int)h.prime1_chunks, T = (int)h.train_chunks;
  const int cap = (int)((h.ext_word >> 27) * 512);
  const uint64_t sb =
      dvk::state_bytes((int)h.tbits, dvk::nmix_of_mask(vw), dvk::nm_of_mask(vw));

  // Refuse what cannot fit: worker states, templates, slots, output and dictionaries.
  {
    const uint64_t workers = (uint64_t)ctx.workers(n);
    const uint64_t states = (workers + 3 + (uint64_t)L) * sb;
    const uint64_t need = states + n * bound + 2 * S + archive_size;
    const uint64_t have = machine_memory();
    if (have && need > have) {
      error = "archive needs about " + std::to_string(need >> 20) +
              " MiB of memory, more than is available here (" + std::to_string(have >> 20) +
              " MiB)";
      return DROVIK_E_MEMORY;
    }
  }

  // 4. Lists, output and completion flags.
  const double t_up0 = steady_ms();
  std::vector<int> pool = prime_pool((int)n, P, P1, L);
  std::vector<int> prime1 = prime1_indices((int)n, P, P1, L);
  std::vector<int> prime2 = minus(pool, prime1);
  std::vector<int> rest;
  {
    std::vector<char> in(n, 0);
    for (int c : pool) in[(size_t)c] = 1;
    for (uint64_t c = 0; c < n; c++)
      if (!in[c]) rest.push_back((int)c);
  }
  std::vector<uint8_t> out(S, 0);
  dvk::CompletionFlags done(n);
  // The prime coders read their payloads from slots of bound bytes.
  std::vector<uint8_t> stored(n * bound, 0);
  for (int c : pool) {
    uint64_t len = words[(size_t)c] & 0x7FFFFFFFu;
    std::memcpy(stored.data() + (uint64_t)c * bound, archive + at[(size_t)c], len);
  }
  const double h2d = steady_ms() - t_up0;

  // 5. Templates trained in the background as the prime chunks become final.
  std::vector<uint8_t> samples_p, tmpl_p, samples_b, tmpl_m;
  dvk::Scalars sc_p{}, sc_m{};
  dvk::BackgroundTask p2_th, main_th;
  // On an early exit (an exception) the trainers must not wait for chunks that will never
  // be decoded: every flag is raised before they are joined.
  struct ReleaseFlags {
    dvk::CompletionFlags& f;
    ~ReleaseFlags() { f.set_all(); }
  } release{done};
  bool main_incremental = false;
  if (legacy == 0) {
    if (!prime2.empty()) {
      p2_th.start([&] {
        std::vector<TrainSeg> segs =
            train_segments(prime1, (int)prime1.size(), chunk, S, 0);
        incremental_train(segs, chunk, out.data(), done, m, tabs, passes, samples_p, tmpl_p,
                          sc_p);
      });
    }
    if (!rest.empty() && L == 0) {
      std::vector<TrainSeg> segs = train_segments(pool, T, chunk, S, cap);
      if (!prime2.empty()) {
        // Decode first the prime2 chunks that the main template waits for.
        std::vector<int> first;
        for (const TrainSeg& s : segs)
          if (std::find(prime2.begin(), prime2.end(), s.chunk) != prime2.end() &&
              std::find(first.begin(), first.end(), s.chunk) == first.end())
            first.push_back(s.chunk);
        for (int c : prime2)
          if (std::find(first.begin(), first.end(), c) == first.end()) first.push_back(c);
        prime2.swap(first);
      }
      main_incremental = true;
      main_th.start([&, segs] {
        incremental_train(segs, chunk, out.data(), done, m, tabs, passes, samples_b, tmpl_m,
                          sc_m);
      });
    }
  }

  // 6. Prime1 chunks from cold models.
  const double t_prime = steady_ms();
  cpu_prime_decompress(prime1, chunk, stored, bound, words, out.data(), S, m, tabs,
                       ctx.thread_cap(), &done);

  // 7. Prime2 chunks from the prime2 template with the prime1 bytes as dictionary.
  const int W = wave_cap(ctx, sb, (int)n);
  // The primed coder's thread cap; lowered below for the rest of this run when the caller
  // gave none.
  int primed_cap = ctx.primed_cap();
  if (!prime2.empty()) {
    const double t7 = steady_ms();
    std::vector<uint8_t> all_p;
    if (legacy != 0) {
      build_samples(prime1, (int)prime1.size(), chunk, out.data(), S, all_p, samples_p, 0);
      dvk::prime_template(samples_p.data(), samples_p.size(), m, tabs, legacy, tmpl_p, sc_p,
                          all_p.data(), all_p.size(), passes, 65536, &ctx);
    } else {
      p2_th.join();
      all_p = samples_p;
      dvk::State st;
      dvk::bind_state(st, tmpl_p.data(), (int)h.tbits, dvk::nmix_of_mask(vw),
                      dvk::nm_of_mask(vw));
      st.variant = vw >> 24;
      dvk::rebuild_tables(st, all_p.data(), all_p.size());
    }
    KernelDict pd;
    pd.bytes = all_p;
    index_dict(pd, 1);
    if (flags_stored & 2) {
      WaveSetup ws;
      ws.run = &ctx;
      ws.decode = true;
      ws.rest = &prime2;
      ws.chunk = chunk; ws.S = S; ws.n = n; ws.bound = bound; ws.state_bytes = sb; ws.W = W;
      ws.tbits = h.tbits; ws.ext_word = h.ext_word; ws.flags = flags; ws.variant_word = vw;
      ws.lr = h.learning_rate; ws.tabs = tabs;
      ws.tmpl = tmpl_p.data(); ws.sc = sc_p;
      ws.dict = &pd;
      ws.archive = archive; ws.payload_at = at.data(); ws.stored = words.data();
      ws.dst = out.data();
      run_waves(ws);
      for (int c : prime2) done.set((size_t)c);
      ctx.logf("prime2 %zu chunks gpu %.1fms\n", prime2.size(), steady_ms() - t7);
    } else {
      if (!ctx.settings.cpu_threads_set) {
        // Without a cap from the caller, the primed coder and the later stages of this
        // run keep to 10 threads (8 with local templates).
        ctx.settings.cpu_threads = std::min(ctx.settings.cpu_threads, L > 0 ? 8 : 10);
        primed_cap = ctx.primed_cap();
      }
      cpu_primed_decompress(prime2, chunk, stored, bound, words, out.data(), S, m, tabs,
                            primed_cap, tmpl_p, sc_p, pd.view(), &done);
      ctx.logf("prime2 %zu chunks cpu %.1fms\n", prime2.size(), steady_ms() - t7);
    }
  }
  std::vector<uint8_t>().swap(stored);
  // 8.
  ctx.progress(0.35, "prime chunks done");
  const double prime_kernel_ms = steady_ms() - t_prime;

  // 9. The rest in waves.
  double prime_cpu_ms = 0;
  WaveStats wst;
  if (!rest.empty()) {
    const double t9 = steady_ms();
    std::vector<uint8_t> all_a, samples_main;
    build_samples(pool, T, chunk, out.data(), S, all_a, samples_main, cap);
    KernelDict kdict;
    dvk::BackgroundTask index_th;
    index_th.start([&] {
      // Room for the pool and one segment; a span longer than the file needs no more.
      kdict.bytes.reserve(all_a.size() + std::min<uint64_t>((uint64_t)span * chunk, S));
      kdict.bytes.assign(all_a.begin(), all_a.end());
      index_dict(kdict, 1);
    });
    std::vector<std::vector<uint8_t>> local_blobs;
    std::vector<dvk::Scalars> local_sc;
    std::vector<const uint8_t*> local_ptrs;
    if (L > 0) {
      std::vector<uint8_t> rebuild = all_a;
      train_local_templates(pool, out.data(), chunk, S, (int)n, L, m, tabs, legacy, rebuild,
                            local_blobs, local_sc, passes, &ctx);
      for (auto& b : local_blobs) local_ptrs.push_back(b.data());
    } else if (main_incremental) {
      main_th.join();
      dvk::State st;
      dvk::bind_state(st, tmpl_m.data(), (int)h.tbits, dvk::nmix_of_mask(vw),
                      dvk::nm_of_mask(vw));
      st.variant = vw >> 24;
      dvk::rebuild_tables(st, all_a.data(), all_a.size());
    } else {
      dvk::prime_template(samples_main.data(), samples_main.size(), m, tabs, legacy, tmpl_m, sc_m,
                          all_a.data(), all_a.size(), passes, 65536, &ctx);
    }
    index_th.join();
    prime_cpu_ms = steady_ms() - t9;

    WaveSetup ws;
    ws.run = &ctx;
    ws.decode = true;
    ws.rest = &rest;
    ws.chunk = chunk; ws.S = S; ws.n = n; ws.bound = bound; ws.state_bytes = sb; ws.W = W;
    ws.tbits = h.tbits; ws.ext_word = h.ext_word; ws.flags = flags; ws.variant_word = vw;
    ws.lr = h.learning_rate; ws.tabs = tabs;
    if (L > 0) {
      ws.L = L;
      ws.local = local_ptrs.data();
      ws.local_sc = local_sc.data();
    } else {
      ws.tmpl = tmpl_m.data();
      ws.sc = sc_m;
    }
    ws.dict = &kdict;
    ws.span = L == 0 ? span : 0;
    ws.archive = archive; ws.payload_at = at.data(); ws.stored = words.data();
    ws.dst = out.data();
    ws.all_a = &all_a;
    wst = run_waves(ws);
  }

  // 10. Summary lines.
  ctx.logf("decompressed %ld -> %zu (chunks %d x %zu, tbits %d, prime_chunks %d)\n", (long)S,
           out.size(), (int)n, (size_t)chunk, (int)h.tbits, P);
  const double total_wall = steady_ms() - run.t_start;
  const double mib = (double)S / 1048576.0;
  ctx.logf("timing_ms h2d=%.1f prime_kernel=%.1f prime_cpu=%.1f broadcast=%.1f kernel_best=%.1f "
           "total_wall=%.1f kernel_MBps=%.2f total_MBps=%.2f\n",
           h2d, prime_kernel_ms, prime_cpu_ms, wst.broadcast_ms, wst.loop_ms, total_wall,
           mib / ((prime_kernel_ms + wst.loop_ms) / 1000.0), mib / (total_wall / 1000.0));
  run.times = DvkTimes{wst.broadcast_ms, wst.loop_ms, total_wall};

  // Joins, then the inverse filter over the whole output.
  p2_th.join();
  main_th.join();
  if (h.e8e9 != 0) e8e9_inverse(out.data(), out.size());
  output.swap(out);
  return 0;
}

}  // namespace

int dvk_decompress(DvkRun& run, const uint8_t* archive, size_t archive_size,
                   std::vector<uint8_t>& output, std::string& error) {
  DvkHeader h;
  size_t pos = 0;
  if (!read_header(archive, archive_size, h, pos)) {
    error = BAD_MAGIC;
    return DROVIK_E_CORRUPT;
  }
  // The front end has checked the archive already; these checks keep a damaged or
  // hand-made one from reading past the end or asking for absurd amounts of memory.
  if (h.orig_size > DVK_MAX_INPUT) {
    error = "corrupt archive: original size beyond the 2147483647-byte limit";
    return DROVIK_E_CORRUPT;
  }
  const uint64_t S = h.orig_size;
  const uint64_t cs = h.chunk_size;
  const uint64_t n = h.chunk_count;
  if (cs < 256 || cs > 0x400000 || n != (S == 0 ? 1 : (S + cs - 1) / cs)) {
    error = "corrupt archive: chunk size or chunk count does not match the original size";
    return DROVIK_E_CORRUPT;
  }
  const uint64_t bound = chunk_bound(cs);
  std::vector<uint32_t> words(n);
  std::vector<uint64_t> at(n);  // payload offsets in the archive
  bool all_raw = true;
  for (uint64_t c = 0; c < n; c++) {
    if (archive_size - pos < 4) {
      error = "truncated archive: chunk table";
      return DROVIK_E_CORRUPT;
    }
    uint32_t w = load_le32(archive + pos);
    uint64_t L = w & 0x7FFFFFFFu;
    uint64_t expect = c * cs < S ? std::min<uint64_t>(cs, S - c * cs) : 0;
    if (L > bound || ((w & DVK_RAW) && L != expect)) {
      error = "corrupt archive: chunk length out of range";
      return DROVIK_E_CORRUPT;
    }
    pos += 4;
    if (archive_size - pos < L) {
      error = "truncated archive: chunk data";
      return DROVIK_E_CORRUPT;
    }
    words[c] = w;
    at[c] = pos;
    pos += L;
    if (!(w & DVK_RAW)) all_raw = false;
  }

  if (all_raw) {
    std::vector<uint8_t> out(S);
    for (uint64_t c = 0; c < n; c++) {
      uint64_t L = words[c] & 0x7FFFFFFFu;
      if (L) std::memcpy(out.data() + c * cs, archive + at[c], L);
    }
    if (h.e8e9 != 0) e8e9_inverse(out.data(), out.size());
    run.ctx.logf("decompressed raw-all %zu\n", (size_t)S);
    output.swap(out);
    return 0;
  }
  return decode_coded(run, archive, archive_size, h, words, at, output, error);
}
