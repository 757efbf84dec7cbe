// Chunk waves and dictionary segments.
#include "codec/waves.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/clock.h"
#include "format/container.h"
#include "model/kernels.h"
#include "prime/prime.h"

namespace drovik {

namespace {

uint64_t now_ns() { return steady_ns(); }

// Copies a template into a chunk state. The state is far larger than the caches and is
// then read at random, so streaming stores that bypass the caches save the read-for-
// ownership of every destination line.
void copy_state(uint8_t* dst, const uint8_t* src, uint64_t n) {
#ifdef __SSE2__
  if ((reinterpret_cast<uintptr_t>(dst) & 15) == 0 && n >= 4096) {
    uint64_t i = 0;
    if ((reinterpret_cast<uintptr_t>(src) & 15) == 0) {
      for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
      }
    } else {
      for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
      }
    }
    _mm_sfence();
    if (i < n) std::memcpy(dst + i, src + i, n - i);
    return;
  }
#endif
  std::memcpy(dst, src, n);
}

}  // namespace

uint8_t* state_buffer(drovik::RunContext& run, uint64_t bytes, int site) {
  // Chunk states are read at random all over; 2 MiB pages save most of the TLB misses.
  const uint64_t huge = 2u << 20;
  uint8_t* raw = static_cast<uint8_t*>(run.alloc(bytes + huge, site));
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + huge - 1) &
                                          ~static_cast<uintptr_t>(huge - 1));
#ifdef MADV_HUGEPAGE
  madvise(p, (bytes + huge - 1) & ~(huge - 1), MADV_HUGEPAGE);
#endif
  return p;
}

int wave_cap(const drovik::RunContext& run, uint64_t state_bytes, int nch) {
  const uint64_t budget = run.settings.wave_budget;
  uint64_t by_memory = state_bytes ? budget / state_bytes : budget;
  uint64_t w = std::max<uint64_t>(by_memory, 4);
  w = std::min<uint64_t>(w, static_cast<uint64_t>(std::max(nch, 0)));
  w = std::min<uint64_t>(w, 1024);
  run.logf("wave_cap free=%zuMiB budget=%zuMiB state=%.2fMiB W=%d nch=%d\n", static_cast<size_t>(0),
           static_cast<size_t>(budget >> 20), static_cast<double>(state_bytes) / 1048576.0,
           static_cast<int>(w), nch);
  return static_cast<int>(w);
}

drovik::DictView KernelDict::view() const {
  drovik::DictView v;
  v.bytes = len() ? bytes.data() : nullptr;
  v.len = static_cast<int>(len());
  const std::vector<int>* t[6] = {&head4, &head8, &prev4, &prev8, &older4, &older8};
  for (int i = 0; i < 6; i++) v.idx[i] = tab(*t[i]);
  v.index_mask = DVK_DICT_MASK;
  return v;
}

void index_dict(KernelDict& d, int threads) {
  if (d.bytes.empty()) {
    d.head4.clear();
    d.head8.clear();
    d.prev4.clear();
    d.prev8.clear();
    d.older4.clear();
    d.older8.clear();
    return;
  }
  if (threads > 1)
    drovik::build_dict_index_par(d.bytes.data(), d.bytes.size(), DVK_DICT_BITS, d.head4, d.head8,
                                 d.prev4, d.prev8, threads, &d.older4, &d.older8);
  else
    drovik::build_dict_index(d.bytes.data(), d.bytes.size(), DVK_DICT_BITS, d.head4, d.head8,
                             d.prev4, d.prev8, &d.older4, &d.older8);
}

void GpuCtx::init(drovik::RunContext& run, uint64_t sb, int nslots) {
  state_bytes = sb;
  slots.assign(static_cast<size_t>(nslots), nullptr);
  for (int i = 0; i < nslots; i++) slots[static_cast<size_t>(i)] = state_buffer(run, sb, 30 + i);
}

void GpuCtx::broadcast(const uint8_t* tmpl, int slot) {
  uint64_t t = now_ns();
  copy_state(slots[static_cast<size_t>(slot)], tmpl, state_bytes);
  copy_ns += now_ns() - t;
}

void GpuCtx::broadcast_local(const uint8_t* const* templates, int chunk, int slot, int64_t num,
                             int64_t den) {
  int64_t t = (static_cast<int64_t>(chunk) * num) / den;
  broadcast(templates[t], slot);
}

void SegmentFeeder::start(const std::vector<uint8_t>* all_a, const uint8_t* src, uint64_t S,
                          uint64_t chunk, uint64_t span, uint64_t n) {
  all_a_ = all_a;
  src_ = src;
  S_ = S;
  chunk_ = chunk;
  span_ = span;
  nseg_ = static_cast<int>((n + span - 1) / span);
  rec_.assign(static_cast<size_t>(nseg_), KernelDict{});
  ready_.assign(static_cast<size_t>(nseg_), 0);
  current_ = 0;
  quit_ = false;
  failed_ = false;
  builder_.abandon();
  builder_.start([this] {
    try {
      run();
    } catch (...) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        failed_ = true;
      }
      cv_.notify_all();
      throw;  // kept by the task; take() rethrows it
    }
  });
}

void SegmentFeeder::run() {
  for (int s = 1; s < nseg_; s++) {
    {
      // At most two segments ahead of the one the loop works on.
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return quit_ || current_ + 2 >= s; });
      if (quit_) return;
    }
    KernelDict& d = rec_[static_cast<size_t>(s)];
    uint64_t b = static_cast<uint64_t>(s - 1) * span_ * chunk_;
    uint64_t e = std::min<uint64_t>(static_cast<uint64_t>(s) * span_ * chunk_, S_);
    d.bytes.reserve(all_a_->size() + (e - b));
    d.bytes.assign(all_a_->begin(), all_a_->end());
    d.bytes.insert(d.bytes.end(), src_ + b, src_ + e);
    index_dict(d, 4);
    {
      std::lock_guard<std::mutex> lk(mu_);
      ready_[static_cast<size_t>(s)] = 1;
    }
    cv_.notify_all();
  }
}

void SegmentFeeder::take(int s, KernelDict& into) {
  {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return ready_[static_cast<size_t>(s)] != 0 || failed_; });
    if (!ready_[static_cast<size_t>(s)]) {
      lk.unlock();
      builder_.join();  // rethrows the builder's failure
    }
    into = std::move(rec_[static_cast<size_t>(s)]);
    rec_[static_cast<size_t>(s)] = KernelDict{};
    current_ = s;
  }
  cv_.notify_all();
}

void SegmentFeeder::stop() {
  if (!builder_.started()) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  builder_.abandon();
}

void ChunkVerifier::init(const uint32_t* crcs, size_t count, const uint8_t* out, uint64_t chunk,
                         uint64_t S, uint64_t n) {
  crcs_ = crcs && count == n ? crcs : nullptr;
  out_ = out;
  chunk_ = chunk;
  S_ = S;
}

bool ChunkVerifier::check(int c) {
  if (!crcs_) return true;
  const uint64_t at = static_cast<uint64_t>(c) * chunk_;
  const uint64_t len = at < S_ ? std::min(chunk_, S_ - at) : 0;
  if (crc32_of(out_ + at, len, 0) == crcs_[c]) return true;
  // Keeps the lowest chunk number seen failing.
  uint64_t seen = first_bad_.load();
  while (static_cast<uint64_t>(c) < seen &&
         !first_bad_.compare_exchange_weak(seen, static_cast<uint64_t>(c))) {
  }
  return false;
}

std::string ChunkVerifier::message() const {
  return "corrupt archive: chunk " + std::to_string(first_bad_.load()) +
         " CRC32 mismatch (data corruption detected)";
}

void WaveLoop::start() {
  // A waiter for the first wave is also released when the loop ends early or fails.
  driver_.start([this] {
    try {
      drive();
    } catch (...) {
      mark_first_wave(true);
      throw;
    }
    mark_first_wave(false);
  });
}

void WaveLoop::mark_first_wave(bool failed) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    first_done_ = true;
    failed_ = failed_ || failed;
  }
  cv_.notify_all();
}

bool WaveLoop::wait_first_wave() {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return first_done_; });
  return !failed_;
}

WaveStats WaveLoop::join() {
  driver_.join();
  return stats_;
}

WaveStats run_waves(WaveSetup& ws) {
  WaveLoop loop(ws);
  loop.start();
  return loop.join();
}

void WaveLoop::drive() {
  WaveSetup& ws = ws_;
  WaveStats& st = stats_;
  drovik::RunContext& run = *ws.run;
  double t0 = steady_ms();
  const std::vector<int>& R = *ws.rest;
  const int nR = static_cast<int>(R.size());
  if (nR == 0) return;
  const int W = std::max(ws.W, 1);
  GpuCtx ctx;
  ctx.init(run, ws.state_bytes, std::min(W, run.workers(static_cast<size_t>(nR))));
  std::vector<uint8_t> in_slots;
  if (ws.decode) in_slots.assign(ctx.slots.size() * ws.bound, 0);

  const bool segments = ws.span != 0 && ws.L == 0;
  const bool local = ws.L > 0;
  bool first = true;
  int a = 0;
  while (a < nR) {
    // One run: entries of the same segment (or the whole list).
    int b = a + 1;
    if (segments) {
      int s = R[static_cast<size_t>(a)] / ws.span;
      while (b < nR && R[static_cast<size_t>(b)] / ws.span == s) b++;
      if (s >= 1) {
        if (!ws.decode) {
          ws.feeder->take(s, *ws.dict);
        } else {
          KernelDict& d = *ws.dict;
          uint64_t seg = static_cast<uint64_t>(ws.span) * ws.chunk;
          uint64_t from = static_cast<uint64_t>(s - 1) * seg;
          uint64_t to = std::min<uint64_t>(from + seg, ws.S);
          d.bytes.clear();
          d.bytes.reserve(ws.all_a->size() + (to - from));
          d.bytes.assign(ws.all_a->begin(), ws.all_a->end());
          d.bytes.insert(d.bytes.end(), ws.dst + from, ws.dst + to);
          index_dict(d, 8);
        }
      }
    } else {
      b = nR;
    }
    const KernelDict& d = *ws.dict;
    const uint8_t* dict = d.len() ? d.bytes.data() : nullptr;
    const int dict_len = static_cast<int>(d.len());
    const int *h4 = d.tab(d.head4), *h8 = d.tab(d.head8), *p4 = d.tab(d.prev4),
              *p8 = d.tab(d.prev8), *o4 = d.tab(d.older4), *o8 = d.tab(d.older8);
    const drovik::Scalars* per_chunk = local ? ws.local_sc : nullptr;
    const int num = local ? ws.L : 0, den = local ? static_cast<int>(ws.n) : 0;
    const drovik::ModelWords& m = ws.m;

    // The run's chunks are handed out one at a time to the workers, each of which keeps its
    // own chunk state; waves of W chunks remain as the points where the driver reports
    // progress and where the caller's stage after the first wave may start, so no worker
    // idles at a wave's end.
    auto item = [&](int w, int j) {
      const int c = R[static_cast<size_t>(j)];
      const int* map = &R[static_cast<size_t>(j)];
      uint8_t* state = ctx.slots[static_cast<size_t>(w)];
      if (ws.decode) {
        uint8_t* in = in_slots.data() + static_cast<size_t>(w) * ws.bound;
        uint32_t word = ws.stored[c];
        uint64_t L = word & DVK_LEN_MASK;
        std::memcpy(in, ws.archive + ws.payload_at[c], L);
        std::memset(in + L, 0, ws.bound - L);
        // A raw chunk is copied by the kernel without touching its state.
        if (!(word & DVK_RAW_FLAG)) {
          if (local)
            ctx.broadcast_local(ws.local, c, w, ws.L, static_cast<int64_t>(ws.n));
          else
            ctx.broadcast(ws.tmpl, w);
        }
        decompress_kernel_impl(0, in, ws.stored, ws.bound, ws.dst, ws.S, ws.chunk, state,
                               ws.state_bytes, m.tbits, ws.sc, m.ext_word, m.learning_rate, ws.tabs,
                               1, map, dict, dict_len, m.flags, m.variant_word, h4, h8,
                               DVK_DICT_MASK, p4, p8, per_chunk, num, den, o4, o8);
      } else {
        if (local)
          ctx.broadcast_local(ws.local, c, w, ws.L, static_cast<int64_t>(ws.n));
        else
          ctx.broadcast(ws.tmpl, w);
        compress_kernel_impl(0, ws.src, ws.S, ws.chunk, state, ws.state_bytes, m.tbits, ws.sc,
                             m.ext_word, m.learning_rate, ws.tabs,
                             ws.slots + static_cast<uint64_t>(c) * ws.bound, ws.bound, ws.words, 1,
                             map, dict, dict_len, m.flags, m.variant_word, h4, h8, DVK_DICT_MASK,
                             p4, p8, per_chunk, num, den, o4, o8);
      }
    };
    // Chunks finished in this run, and whether a worker failed; guarded by done_mu.
    std::mutex done_mu;
    std::condition_variable done_cv;
    int finished = 0;
    bool failed = false;
    std::atomic<int> next{a};
    const int workers =
        std::min(static_cast<int>(ctx.slots.size()), run.workers(static_cast<size_t>(b - a)));
    drovik::TaskGroup pool;
    for (int w = 0; w < workers; w++)
      pool.start([&, w] {
        try {
          for (int j; (j = next.fetch_add(1)) < b;) {
            item(w, j);
            // A damaged chunk ends the loop: the others stop after their current chunk.
            if (ws.verify && !ws.verify->check(R[static_cast<size_t>(j)])) next.store(b);
            {
              std::lock_guard<std::mutex> lk(done_mu);
              finished++;
            }
            done_cv.notify_one();
          }
        } catch (...) {
          next.store(b);  // the others stop after their current chunk
          {
            std::lock_guard<std::mutex> lk(done_mu);
            failed = true;
          }
          done_cv.notify_one();
          throw;
        }
      });
    for (int j = a; j < b; j += W) {
      const int count = std::min(W, b - j);
      {
        std::unique_lock<std::mutex> lk(done_mu);
        // A chunk that fails its check counts as finished before it stops the others.
        const auto stopped = [&] { return failed || (ws.verify && ws.verify->failed()); };
        done_cv.wait(lk, [&] { return stopped() || finished >= j + count - a; });
        if (stopped()) break;
      }
      if (!ws.decode) {
        if (first) mark_first_wave(false);
        first = false;
        if (ws.progress) {
          double f = nR <= 1
                         ? 0.35 + 0.6 * static_cast<double>(j + count)
                         : 0.35 + 0.6 * static_cast<double>(j + count) / static_cast<double>(nR);
          run.progress(f, "chunks");
        }
      }
    }
    pool.join();  // rethrows a worker's failure
    if (ws.verify && ws.verify->failed()) break;
    a = b;
  }
  if (ws.feeder) ws.feeder->stop();
  st.broadcast_ms = static_cast<double>(ctx.copy_ns.load()) / 1e6;
  st.loop_ms = steady_ms() - t0;
}

}  // namespace drovik
