// Model 1's templates: update-only passes of the model over priming data, then the
// next-byte tables rebuilt from the rebuild data; in reduced-table mode a smaller model is
// trained and its tables spread over the full size; long data on the sliced path, each slice
// a cold model of its own, merged. Every split of the sliced path comes from the data
// length, so encoder and decoder get the same bytes on any machine.
#include "model/gen1/template.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/threads.h"
#include "model/gen1/chunk_state.h"
#include "model/state_buffer.h"

namespace drovik {

namespace {

constexpr size_t MF_TAB_BYTES = 0x80000;
constexpr size_t MF_AUX_BYTES = 0x40000;
constexpr size_t NEXT_BYTES = 0x20000;

uint32_t slots_of(const State& s, int k) { return s.cm_mask[k] + 1u; }

// Count pairs of the secondary estimators: scaled down to a total of 2048.
CountPair merge_apm(uint32_t a, uint32_t b) {
  if (a + b > 2048) {
    const uint64_t t = static_cast<uint64_t>(a) + b;
    return CountPair{static_cast<uint16_t>(static_cast<uint64_t>(a) * 2048 / t),
                     static_cast<uint16_t>(static_cast<uint64_t>(b) * 2048 / t)};
  }
  return CountPair{static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
}

// Merges slots [lo, hi) of counter table k: summed counts, rescaled to a total of 320 and
// saturated at 255 per byte.
void merge_counters(State& dst, const std::vector<State>& src, int k, uint32_t lo, uint32_t hi) {
  uint16_t* out = dst.cm_tab[k];
  for (uint32_t i = lo; i < hi; ++i) {
    uint32_t a = 0, b = 0;
    for (const State& s : src) {
      a += s.cm_tab[k][i] & 0xFFu;
      b += s.cm_tab[k][i] >> 8;
    }
    uint32_t n0 = a, n1 = b;
    if (a + b > 320) {
      n0 = a * 320 / (a + b);
      n1 = b * 320 / (a + b);
    }
    n0 = std::min<uint32_t>(n0, 255);
    n1 = std::min<uint32_t>(n1, 255);
    out[i] = static_cast<uint16_t>(n0 | (n1 << 8));
  }
}

void parallel_prime(const TrainSettings& ts, const uint8_t* data, size_t len, size_t final_cap,
                    ContextMixingState& learner) {
  const Model1Words p(ts.words);
  State& st = learner.state();
  const size_t T = len < 196608 ? len >> 13 : 24;
  const int nm = component_count(p), nmix = weight_sets(p);
  const uint64_t sb = state_bytes(p);

  // Each slice trains its own cold model.
  std::vector<StateBuffer> bufs(T);
  std::vector<State> ss(T);
  {
    TaskGroup th;
    for (size_t a = 0; a < T; ++a) {
      th.start([&, a] {
        bufs[a] = StateBuffer(sb);
        ContextMixingState slice(bufs[a].data(), ChunkSource::cold(p), ts.tabs);
        slice.stop_on(ts.stop_flag());
        const uint64_t lo = static_cast<uint64_t>(a) * len / T,
                       hi = static_cast<uint64_t>(a + 1) * len / T;
        for (int r = 0; r < ts.passes; ++r) slice.pass(data + lo, hi - lo);
        ss[a] = slice.state();
      });
    }
    th.join();
  }

  // Counter tables: one merge thread per (component, part); large tables in parts.
  {
    TaskGroup th;
    for (int k = 0; k < nm; ++k) {
      const uint32_t S = slots_of(st, k);
      const uint32_t P = S < 131072 ? 1 : (S < 1572864 ? S / 65536 : 24);
      for (uint32_t q = 0; q < P; ++q) {
        const uint32_t lo = static_cast<uint32_t>(static_cast<uint64_t>(S) * q / P),
                       hi = static_cast<uint32_t>(static_cast<uint64_t>(S) * (q + 1) / P);
        th.start([&st, &ss, k, lo, hi] { merge_counters(st, ss, k, lo, hi); });
      }
    }
    th.join();
  }

  // Mixer weights: the mean, summed in slice order.
  const size_t nw = static_cast<size_t>(nmix) * (nm + 1);
  for (size_t i = 0; i < nw; ++i) {
    float sum = 0.0f;
    for (size_t a = 0; a < T; ++a) sum = sum + ss[a].mix_w[i];
    st.mix_w[i] = sum / static_cast<float>(T);
  }
  auto merge_pairs = [&](CountPair* dst, CountPair* State::*field, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t a = 0, b = 0;
      for (size_t t = 0; t < T; ++t) {
        a += (ss[t].*field)[i].n0;
        b += (ss[t].*field)[i].n1;
      }
      dst[i] = merge_apm(a, b);
    }
  };
  merge_pairs(st.apm_final, &State::apm_final, static_cast<size_t>(nmix) * 32);
  merge_pairs(st.apm_comp, &State::apm_comp, static_cast<size_t>(nm) * 512);
  for (int i = 0; i < 128; ++i) {
    uint32_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
    for (size_t t = 0; t < T; ++t) {
      a1 += ss[t].mm1_cnt[i].n0;
      b1 += ss[t].mm1_cnt[i].n1;
      a2 += ss[t].mm2_cnt[i].n0;
      b2 += ss[t].mm2_cnt[i].n1;
    }
    auto cap = [](uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 60000)); };
    st.mm1_cnt[i] = CountPair{cap(a1), cap(b1)};
    st.mm2_cnt[i] = CountPair{cap(a2), cap(b2)};
  }
  st.word = ss[T - 1].word;
  st.word1 = ss[T - 1].word1;
  st.word2 = ss[T - 1].word2;
  ss.clear();
  bufs.clear();  // back to one state buffer before the final pass

  learner.pass(data, std::min(len, final_cap));
}

TemplateRecipe recipe_of(const ModelWords& words) {
  const Model1Words w(words);
  TemplateRecipe r;
  r.passes = w.training_passes();
  r.sample_cap = w.sample_cap();
  r.local_templates = w.local_templates();
  r.reduced_tables = w.reduced_tables();
  return r;
}

void prime_context_mixing(const TrainSettings& ts, ByteView data, ByteView rebuild,
                          size_t final_cap, const TrainedTemplate& out) {
  const Model1Words p(ts.words);
  const int tbits = static_cast<int>(p.tbits);
  const double t0 = steady_ms();
  // The passes run on the template itself, started as a cold model.
  assign_state_bytes(out.bytes, state_bytes(p));
  ContextMixingState st(out.bytes.data(), ChunkSource::cold(p), ts.tabs);
  st.stop_on(ts.stop_flag());
  const double t1 = steady_ms();
  if (data.size == 0) {
    out.scalars = st.scalars();
    return;
  }
  if (!rebuild.data) rebuild = data;
  const int r = p.reduced_tables();

  if (ts.parallel && data.size >= 16384) {
    parallel_prime(ts, data.data, data.size, final_cap, st);
    out.scalars = st.scalars();
    rebuild_tables(st.state(), rebuild.data, rebuild.size);
    return;
  }
  if (ts.parallel || r == 0) {
    for (int i = 0; i < ts.passes; ++i) st.pass(data.data, data.size);
    const double t2 = steady_ms();
    rebuild_tables(st.state(), rebuild.data, rebuild.size);
    if (ts.ctx) {
      const double t3 = steady_ms();
      ts.ctx->timing_line("prime_template slen=%zu init=%.1fms train=%.1fms rebuild=%.1fms\n",
                          static_cast<size_t>(data.size), t1 - t0, t2 - t1, t3 - t2);
    }
    out.scalars = st.scalars();
    return;
  }

  // Reduced-table path: train a smaller model, then spread its tables over the full size.
  ModelWords small = p;
  small.tbits = reduced_tbits(static_cast<uint32_t>(tbits), r);
  StateBuffer sbuf(state_bytes(small));
  ContextMixingState ss(sbuf.data(), ChunkSource::cold(small), ts.tabs);
  ss.stop_on(ts.stop_flag());
  for (int i = 0; i < ts.passes; ++i) ss.pass(data.data, data.size);
  rebuild_tables(ss.state(), rebuild.data, rebuild.size);
  expand_template(sbuf.data(), static_cast<int>(small.tbits), out.bytes.data(), tbits,
                  weight_sets(p), component_count(p));
  out.scalars = ss.scalars();
}

// The passes run on the template itself, or in reduced-table mode on a smaller buffer that
// is spread over the template at the end; the first pass learns each piece as soon as its
// chunk is final.
void learn_arriving(const TrainSettings& ts, const std::vector<TrainSeg>& segs, size_t chunk,
                    const uint8_t* dst, const CompletionFlags& done, std::vector<uint8_t>& samples,
                    const TrainedTemplate& out) {
  const Model1Words p(ts.words);
  const int tbits = static_cast<int>(p.tbits);
  const int r = p.reduced_tables();
  ModelWords work_words = p;
  if (r != 0) work_words.tbits = reduced_tbits(static_cast<uint32_t>(tbits), r);
  assign_state_bytes(out.bytes, state_bytes(p));
  StateBuffer work(r == 0 ? 0 : state_bytes(work_words));
  ContextMixingState s(r == 0 ? out.bytes.data() : work.data(), ChunkSource::cold(work_words),
                       ts.tabs);
  s.stop_on(ts.stop_flag());
  const bool whole =
      gather_samples(ts, segs, chunk, dst, done, samples,
                     [&](uint64_t from, uint64_t to) { s.learn(samples.data(), from, to); });
  if (!whole) return;
  s.end_pass();
  for (int i = 1; i < ts.passes; ++i) s.pass(samples.data(), samples.size());
  if (r != 0)
    expand_template(work.data(), static_cast<int>(work_words.tbits), out.bytes.data(), tbits,
                    weight_sets(p), component_count(p));
  out.scalars = s.scalars();
}

// The next-byte tables of a template learned piece by piece, rebuilt from the whole pool.
void finish(std::vector<uint8_t>& tmpl, const ModelWords& words, ByteView pool) {
  const Model1Words w(words);
  State st;
  bind_state(st, tmpl.data(), w.tbits, weight_sets(w), component_count(w));
  st.variant = w.variant();
  rebuild_tables(st, pool.data, pool.size);
}

}  // namespace

const TemplateMaking CONTEXT_MIXING_TEMPLATES = {recipe_of, prime_context_mixing, learn_arriving,
                                                 finish};

void rebuild_tables(State& s, const uint8_t* d, size_t len) {
  for (int i = 0; i < 4; ++i) std::memset(s.mf_tab[i], 0xFF, MF_TAB_BYTES);
  for (int i = 0; i < 2; ++i) std::memset(s.mf_aux[i], 0xFF, MF_AUX_BYTES);
  std::memset(s.o2_next, 0, NEXT_BYTES);
  std::memset(s.o3_next, 0, NEXT_BYTES);
  if (len == 0) return;
  const uint32_t v = s.variant;
  // Variants whose order-2/order-3 next-byte tables are keyed by word hashes.
  const bool o2_word = v == 171, o2_last = v == 172 || v == 187;
  const bool o3_last = v == 170 || v == 186 || v == 188 || v == 189;
  uint32_t e = 0, E[16] = {}, W = 0, L = 0;
  for (size_t i = 0; i < len; ++i) {
    const uint8_t c = d[i];
    const uint32_t prev = i == 0 ? 0 : E[(i - 1) & 15];
    const uint32_t h = i <= 2 ? prev : prev - E[(i - 3) & 15] * 66049u;
    const uint32_t g = i <= 3 ? prev : prev - E[(i - 4) & 15] * 16974593u;
    const uint32_t i2 = o2_word ? W : o2_last ? L : hash_fin(h ^ 0x3C6EF362u);
    const uint32_t i3 = o3_last ? L : hash_fin(g ^ 0xDAA66D13u);
    s.o2_next[i2 & 0x1FFFF] = c;
    s.o3_next[i3 & 0x1FFFF] = c;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      W = hash_fin(33u * W + (c | 0x20u));
    } else {
      if (W != 0) L = W;
      W = 0;
    }
    e = e * 257u + c + 1u;
    E[i & 15] = e;
  }
}

void expand_template(const uint8_t* src, int src_tbits, uint8_t* dst, int dst_tbits, int nmix,
                     int nm) {
  State a, b;
  bind_state(a, const_cast<uint8_t*>(src), src_tbits, nmix, nm);
  bind_state(b, dst, dst_tbits, nmix, nm);
  for (int k = 0; k < nm; ++k) {
    const size_t s = static_cast<size_t>(a.cm_mask[k]) + 1,
                 t = static_cast<size_t>(b.cm_mask[k]) + 1;
    size_t have = std::min(s, t);
    std::memcpy(b.cm_tab[k], a.cm_tab[k], have * 2);
    // Doubling copies: destination slot j ends up equal to source slot j mod s.
    while (have < t) {
      const size_t n = std::min(have, t - have);
      std::memcpy(b.cm_tab[k] + have, b.cm_tab[k], n * 2);
      have += n;
    }
  }
  for (int i = 0; i < 4; ++i) std::memcpy(b.mf_tab[i], a.mf_tab[i], MF_TAB_BYTES);
  for (int i = 0; i < 2; ++i) std::memcpy(b.mf_aux[i], a.mf_aux[i], MF_AUX_BYTES);
  std::memcpy(b.o2_next, a.o2_next, NEXT_BYTES);
  std::memcpy(b.o3_next, a.o3_next, NEXT_BYTES);
  std::memcpy(b.mix_w, a.mix_w, static_cast<size_t>(nmix) * (nm + 1) * sizeof(float));
  std::memcpy(b.apm_final, a.apm_final, static_cast<size_t>(nmix) * 32 * sizeof(CountPair));
  std::memcpy(b.apm_comp, a.apm_comp, static_cast<size_t>(nm) * 512 * sizeof(CountPair));
}

}  // namespace drovik
