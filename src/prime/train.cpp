// Incremental priming (the decoder trains while its workers are still producing the
// chunks it waits for) and local templates, one per region of the file.
#include <algorithm>
#include <cstring>
#include "model/state_buffer.h"
#include "prime/reduced_tables.h"
#include "prime/prime.h"
#include "common/threads.h"

namespace drovik {

void incremental_train(const TrainSettings& ts, const std::vector<TrainSeg>& segs, size_t chunk,
                       const uint8_t* dst, const CompletionFlags& done,
                       std::vector<uint8_t>& samples, const TrainedTemplate& out) {
  const ModelWords& p = ts.words;
  const int tbits = static_cast<int>(p.tbits);
  uint64_t total = 0;
  for (const TrainSeg& g : segs) total += g.len;
  samples.assign(total, 0);

  // The passes run on the template itself, or in model 1's reduced-table mode on a
  // smaller buffer that is spread over the template at the end.
  const TemplateRecipe recipe = template_recipe(p);
  const int r = recipe.reduced_tables;
  ModelWords work_words = p;
  if (r != 0) work_words.tbits = reduced_tbits(static_cast<uint32_t>(tbits), r);
  assign_state_bytes(out.bytes, chunk_state_bytes(p));
  StateBuffer work(r == 0 ? 0 : chunk_state_bytes(work_words));
  LearningState s(ChunkSource::cold(work_words), ts.tabs, r == 0 ? out.bytes.data() : work.data());
  s.stop_on(ts.stop_flag());

  // First pass: one continuous pass over the sample buffer, each piece as soon as its
  // chunk is final (model 1); model 2 learns its template from the whole buffer.
  const auto stopped = [&] { return ts.stop_flag() && ts.stop_flag()->raised(); };
  for (const TrainSeg& g : segs) {
    done.wait(static_cast<size_t>(g.chunk));
    if (stopped()) return;
    std::memcpy(samples.data() + g.offset, dst + static_cast<uint64_t>(g.chunk) * chunk, g.len);
    if (recipe.model1_steps) s.learn(samples.data(), g.offset, g.offset + g.len);
  }
  if (stopped()) return;
  if (recipe.model1_steps) {
    s.end_pass();
    for (int i = 1; i < ts.passes; ++i) s.pass(samples.data(), samples.size());
  } else {
    s.template_pass(samples.data(), samples.size(), ts.threads);
  }

  if (r != 0)
    expand_template(work.data(), static_cast<int>(work_words.tbits), out.bytes.data(), tbits,
                    weight_sets(p), component_count(p));
  // Model 2 keeps everything in its state buffer: it has no scalars to hand on.
  out.scalars = recipe.model1_steps ? s.scalars() : Scalars{};
}

void train_local_templates(const TrainSettings& ts, const ChunkList& pool, const uint8_t* input,
                           int n, int L, std::vector<uint8_t>& rebuild, const LocalTemplates& out) {
  const size_t chunk = pool.chunk, total = pool.total;
  std::vector<uint8_t> all, unused;
  build_samples(pool.list, -1, chunk, input, total, all, unused, 0);
  if (rebuild.empty()) rebuild = all;
  const size_t count = L > 0 ? static_cast<size_t>(L) : 0;
  out.templates.assign(count, {});
  out.scalars.assign(count, Scalars{});

  // At most six priming runs at once: each may hold many state buffers.
  Semaphore slots(6);
  TaskGroup g;
  for (size_t k = 0; k < count; ++k) {
    g.start([&, k] {
      slots.acquire();
      struct Release {
        Semaphore& s;
        ~Release() { s.release(); }
      } release{slots};
      std::vector<uint8_t> mine;
      for (int c : pool.list) {
        if (c < 0 || n <= 0 || static_cast<uint64_t>(c) * chunk >= total) continue;
        if (static_cast<int64_t>(c) * L / n != static_cast<int64_t>(k)) continue;
        const uint8_t* src = input + static_cast<uint64_t>(c) * chunk;
        mine.insert(mine.end(), src,
                    src + std::min<uint64_t>(chunk, total - static_cast<uint64_t>(c) * chunk));
      }
      const std::vector<uint8_t>& data = mine.empty() ? all : mine;
      prime_template(ts, ByteView{data.data(), data.size()},
                     ByteView{rebuild.data(), rebuild.size()}, 65536,
                     TrainedTemplate{out.templates[k], out.scalars[k]});
    });
  }
  g.join();
}

}  // namespace drovik
