// Chunk waves and dictionary segments.
#include "codec/waves.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "common/clock.h"
#include "format/container.h"
#include "prime/prime.h"

namespace drovik {

uint8_t* state_buffer(drovik::RunContext& run, uint64_t bytes, int site, void** raw_out) {
  // Chunk states are read at random all over; 2 MiB pages save most of the TLB misses.
  const uint64_t huge = 2u << 20;
  uint8_t* raw = static_cast<uint8_t*>(run.alloc(bytes + huge, site));
  if (raw_out) *raw_out = raw;
  uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + huge - 1) &
                                          ~static_cast<uintptr_t>(huge - 1));
#ifdef MADV_HUGEPAGE
  madvise(p, (bytes + huge - 1) & ~(huge - 1), MADV_HUGEPAGE);
#endif
  return p;
}

int wave_cap(const drovik::RunContext& run, uint64_t state_bytes, int nch, uint64_t own_budget) {
  const uint64_t budget = run.settings.resources.wave_budget.value_or(own_budget);
  uint64_t by_memory = state_bytes ? budget / state_bytes : budget;
  uint64_t w = std::max<uint64_t>(by_memory, 4);
  w = std::min<uint64_t>(w, static_cast<uint64_t>(std::max(nch, 0)));
  w = std::min<uint64_t>(w, 1024);
  run.logf("wave_cap free=%zuMiB budget=%zuMiB state=%.2fMiB W=%d nch=%d\n", static_cast<size_t>(0),
           static_cast<size_t>(budget >> 20), static_cast<double>(state_bytes) / 1048576.0,
           static_cast<int>(w), nch);
  return static_cast<int>(w);
}

drovik::DictView IndexedDict::view() const {
  drovik::DictView v;
  v.bytes = len() ? bytes.data() : nullptr;
  v.len = static_cast<int>(len());
  const std::vector<int>* t[6] = {&head4, &head8, &prev4, &prev8, &older4, &older8};
  for (int i = 0; i < 6; i++) v.idx[i] = tab(*t[i]);
  v.index_mask = DVK_DICT_MASK;
  return v;
}

void index_dict(IndexedDict& d, int threads) {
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

void WaveStates::init(drovik::RunContext& run, uint64_t sb, int nslots, bool lazy) {
  state_bytes = sb;
  slots.assign(static_cast<size_t>(nslots), nullptr);
  raw.assign(static_cast<size_t>(nslots), nullptr);
  if (!lazy)
    for (int i = 0; i < nslots; i++) slot(run, i);
}

uint8_t* WaveStates::slot(drovik::RunContext& run, int w) {
  const size_t i = static_cast<size_t>(w);
  if (!slots[i]) slots[i] = state_buffer(run, state_bytes, 30 + w, &raw[i]);
  return slots[i];
}

void WaveStates::release(drovik::RunContext& run, int w) {
  const size_t i = static_cast<size_t>(w);
  if (raw[i]) run.free(raw[i]);
  raw[i] = nullptr;
  slots[i] = nullptr;
}

void build_pool_dict(IndexedDict& d, const std::vector<uint8_t>& pool, const ArchivePlan& plan,
                     int threads) {
  // Room for one segment too, which replaces the index later; a span longer than the
  // file needs no more.
  d.bytes.clear();
  d.bytes.reserve(pool.size() + plan.segment_bytes_max());
  d.bytes.assign(pool.begin(), pool.end());
  index_dict(d, threads);
}

void build_segment_dict(IndexedDict& d, const std::vector<uint8_t>& pool, const ArchivePlan& plan,
                        int s, const uint8_t* original, int threads) {
  const OffsetRange r = plan.segment_bytes(s);
  d.bytes.clear();
  d.bytes.reserve(pool.size() + r.size());
  d.bytes.assign(pool.begin(), pool.end());
  d.bytes.insert(d.bytes.end(), original + r.begin, original + r.end);
  index_dict(d, threads);
}

void SegmentFeeder::start(const ArchivePlan* plan, const std::vector<uint8_t>* pool,
                          const uint8_t* src) {
  plan_ = plan;
  pool_ = pool;
  src_ = src;
  nseg_ = plan->segment_count();
  rec_.assign(static_cast<size_t>(nseg_), IndexedDict{});
  ready_.assign(static_cast<size_t>(nseg_), 0);
  current_ = 0;
  approached_ = 0;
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
      // Once the run before it hands out its last chunk, so that a segment's dictionary is
      // not held beside a whole run of states.
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return quit_ || approached_ >= s; });
      if (quit_) return;
    }
    build_segment_dict(rec_[static_cast<size_t>(s)], *pool_, *plan_, s, src_, 4);
    {
      std::lock_guard<std::mutex> lk(mu_);
      ready_[static_cast<size_t>(s)] = 1;
    }
    cv_.notify_all();
  }
}

void SegmentFeeder::take(int s, IndexedDict& into) {
  {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return ready_[static_cast<size_t>(s)] != 0 || failed_; });
    if (!ready_[static_cast<size_t>(s)]) {
      lk.unlock();
      builder_.join();  // rethrows the builder's failure
    }
    into = std::move(rec_[static_cast<size_t>(s)]);
    rec_[static_cast<size_t>(s)] = IndexedDict{};
    current_ = s;
  }
  cv_.notify_all();
}

void SegmentFeeder::approach(int s) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    approached_ = std::max(approached_, s);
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
                         uint64_t S, uint64_t n, StopFlag* stop) {
  crcs_ = crcs && count == n ? crcs : nullptr;
  out_ = out;
  chunk_ = chunk;
  S_ = S;
  stop_ = stop;
}

bool ChunkVerifier::check(int64_t position, int c, const CoderWatch& watch) {
  chunks_.fetch_add(1);
  bytes_.fetch_add(watch.coded);
  if (watch.end == CoderWatch::End::kStopped) return true;
  if (watch.end == CoderWatch::End::kEndsEarly) return damaged(position, c, true);
  if (!crcs_) return true;
  const uint64_t at = static_cast<uint64_t>(c) * chunk_;
  const uint64_t len = at < S_ ? std::min(chunk_, S_ - at) : 0;
  if (crc32_of(out_ + at, len, 0) == crcs_[c]) return true;
  return damaged(position, c, false);
}

bool ChunkVerifier::damaged(int64_t position, int c, bool ends_early) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (first_chunk_ < 0 || position < first_position_) {
      first_position_ = position;
      first_chunk_ = c;
      first_ends_early_ = ends_early;
    }
  }
  failed_.store(true);
  if (stop_) stop_->stop_from(position + 1);
  return false;
}

std::string ChunkVerifier::message() const {
  std::lock_guard<std::mutex> lk(mu_);
  const std::string chunk = "corrupt archive: chunk " + std::to_string(first_chunk_);
  return first_ends_early_ ? chunk + ": coded data ends early"
                           : chunk + " CRC32 mismatch (data corruption detected)";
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
  const WaveSetup& ws = ws_;
  const WaveRun& wr = ws.run;
  const WaveChunks& wc = ws.chunks;
  WaveStats& st = stats_;
  drovik::RunContext& run = *wr.run;
  double t0 = steady_ms();
  const std::vector<int>& R = *wc.list;
  const int nR = static_cast<int>(R.size());
  if (nR == 0) return;
  static const std::vector<int> no_chunks;
  const std::vector<int>& cold = wr.decode || !wc.cold ? no_chunks : *wc.cold;
  const int nC = static_cast<int>(cold.size());
  const int W = std::max(wr.W, 1);
  const int L = ws.templates.local_count();
  const bool local = L > 0;
  drovik::ChunkSource main_src =
      drovik::ChunkSource::primed(wr.words, ws.templates.main, ws.templates.sc, drovik::DictView{});
  // A template still being made: the first chunk that needs it waits for it (a cold chunk
  // never does), and the once flag publishes it to every worker.
  std::once_flag template_once;
  bool template_pending = static_cast<bool>(ws.templates.await_main);
  std::atomic<uint64_t> start_ns{0};
  const drovik::ChunkCoder coder(wr.tabs, &start_ns);
  // Runs that share seats allocate a worker's state once it holds a seat.
  const TuningSettings& order = run.settings.tuning;
  const bool seated = static_cast<bool>(order.take_seat);
  WaveStates ctx;
  ctx.init(run, main_src.state_bytes(), std::min(W, run.workers(static_cast<size_t>(nR + nC))),
           seated);
  const drovik::ChunkSource cold_src = drovik::ChunkSource::cold(wr.words);

  const ArchivePlan* segments = local ? nullptr : ws.dict.segments;
  bool first = true;
  int a = 0;
  while (a < nR) {
    // One run: entries of the same segment (or the whole list).
    int b = a + 1;
    if (segments && segments->segment_span != 0) {
      const int s = segments->segment_of(R[static_cast<size_t>(a)]);
      while (b < nR && segments->segment_of(R[static_cast<size_t>(b)]) == s) b++;
      if (s >= 1) {
        if (!wr.decode)
          ws.dict.feeder->take(s, *ws.dict.dict);
        else
          build_segment_dict(*ws.dict.dict, *ws.dict.pool, *segments, s, ws.dec.dst, 8);
      }
    } else {
      b = nR;
    }
    drovik::ChunkSource run_src = main_src;
    run_src.dict = ws.dict.dict->view();
    auto await_template = [&] {
      if (!template_pending) return;
      std::call_once(template_once, [&] {
        const ByteView t = ws.templates.await_main();
        main_src = drovik::ChunkSource::primed(wr.words, t, ws.templates.sc, drovik::DictView{});
        run_src = main_src;
        run_src.dict = ws.dict.dict->view();
      });
    };

    // Chunk c's source: the run's, with local template c * L / n in place of the main one.
    auto source_of = [&](int c) {
      if (!local) return run_src;
      const size_t t =
          static_cast<size_t>((static_cast<int64_t>(c) * L) / static_cast<int64_t>(wc.n));
      const std::vector<uint8_t>& tmpl = (*ws.templates.local)[t];
      return run_src.with_template(ByteView{tmpl.data(), tmpl.size()}, (*ws.templates.local_sc)[t]);
    };

    // The run's chunks are handed out one at a time to the workers, each of which keeps its
    // own chunk state; waves of W chunks remain as the points where the driver reports
    // progress and where the caller's stage after the first wave may start, so no worker
    // idles at a wave's end. The first run hands out the cold chunks first (items a - extra
    // to a - 1).
    const int extra = first ? nC : 0;
    auto item = [&](int w, int j) {
      const bool is_cold = j < a;
      if (!is_cold) await_template();
      const int c =
          is_cold ? cold[static_cast<size_t>(j - (a - extra))] : R[static_cast<size_t>(j)];
      uint8_t* state = ctx.slot(run, w);
      const uint64_t at = static_cast<uint64_t>(c) * wc.chunk;
      const uint64_t len = at >= wc.S ? 0 : std::min(wc.chunk, wc.S - at);
      // The coder stops within a few KB when the run is cancelled or a chunk before this
      // one in the list is damaged.
      CoderWatch watch;
      watch.stop = &run.stop();
      watch.position = j;
      if (wr.decode) {
        const uint32_t word = ws.dec.stored[c];
        const uint64_t stored = word & DVK_LEN_MASK;
        coder.decode(source_of(c), state, word,
                     ByteView{ws.dec.archive + ws.dec.payload_at[c], stored},
                     ByteSpan{ws.dec.dst + at, len}, &watch);
      } else {
        ws.enc.words[c] = coder.encode(
            is_cold ? cold_src : source_of(c), state, ByteView{ws.enc.src + at, len},
            ByteSpan{ws.enc.slots + static_cast<uint64_t>(c) * wc.bound, wc.bound}, &watch);
      }
      if (run.cancelled()) throw Cancelled();
      return watch;
    };
    // Chunks finished in this run, and whether a worker failed; guarded by done_mu.
    std::mutex done_mu;
    std::condition_variable done_cv;
    int finished = 0;
    bool failed = false;
    std::atomic<int> next{a - extra};
    const int workers = std::min(static_cast<int>(ctx.slots.size()),
                                 run.workers(static_cast<size_t>(b - a + extra)));
    ChunkVerifier* verify = wr.decode ? ws.dec.verify : nullptr;
    // Runs that share seats: a seat for each chunk, its state freed when the chunk is done.
    struct Seat {
      const TuningSettings& order;
      WaveStates& states;
      drovik::RunContext& run;
      int w;
      bool held = false;
      void take() {
        if (!order.take_seat()) throw Cancelled();
        held = true;
      }
      void leave() {
        if (!held) return;
        held = false;
        states.release(run, w);
        order.leave_seat();
      }
      ~Seat() { leave(); }
    };
    drovik::TaskGroup pool;
    for (int w = 0; w < workers; w++)
      pool.start([&, w] {
        try {
          Seat seat{order, ctx, run, w};
          for (;;) {
            // The seat comes first, so that no chunk waits for one once it is handed out.
            if (seated) seat.take();
            const int j = next.fetch_add(1);
            if (j >= b) break;
            const CoderWatch watch = item(w, j);
            seat.leave();
            // A damaged chunk ends the loop: no chunk after it is begun, and those under
            // way stop.
            if (verify && !verify->check(j, R[static_cast<size_t>(j)], watch)) next.store(b);
            {
              std::lock_guard<std::mutex> lk(done_mu);
              finished++;
            }
            done_cv.notify_one();
          }
          // A worker without a chunk holds no state (the next run allocates it again): a run
          // beside this one, or the next segment's dictionary, has its memory while the
          // last chunks finish.
          ctx.release(run, w);
          if (b < nR && ws.dict.feeder && segments)
            ws.dict.feeder->approach(segments->segment_of(R[static_cast<size_t>(b)]));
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
    bool cancelled = false;
    for (int j = a; j < b; j += W) {
      const int count = std::min(W, b - j);
      // Once per wave: a cancelled run lets the workers finish their current chunk.
      if (run.cancelled()) {
        next.store(b);
        cancelled = true;
        break;
      }
      {
        std::unique_lock<std::mutex> lk(done_mu);
        // A chunk that fails its check counts as finished before it stops the others.
        const auto stopped = [&] { return failed || (verify && verify->failed()); };
        done_cv.wait(lk, [&] { return stopped() || finished >= j + count - a + extra; });
        if (stopped()) break;
      }
      if (!wr.decode) {
        if (first) mark_first_wave(false);
        first = false;
        if (wr.progress) {
          double f = nR <= 1
                         ? 0.35 + 0.6 * static_cast<double>(j + count)
                         : 0.35 + 0.6 * static_cast<double>(j + count) / static_cast<double>(nR);
          run.progress(f, "chunks");
        }
      }
    }
    pool.join();               // rethrows a worker's failure
    template_pending = false;  // the first run had chunks that waited for it
    if (cancelled) throw Cancelled();
    if (verify && verify->failed()) break;
    a = b;
  }
  if (ws.dict.feeder) ws.dict.feeder->stop();
  st.broadcast_ms = static_cast<double>(start_ns.load()) / 1e6;
  st.loop_ms = steady_ms() - t0;
}

}  // namespace drovik
