// Incremental priming (the decoder trains while its workers are still producing the
// chunks it waits for) and local templates, one per region of the file.
#include <cstring>
#include "model/state_buffer.h"
#include "prime/model_setup.h"
#include "prime/prime.h"
#include "common/threads.h"

namespace drovik {

void incremental_train(const std::vector<TrainSeg>& segs, size_t chunk, const uint8_t* dst,
                       const drovik::CompletionFlags& done, const drovik::ModelWords& p,
                       const drovik::Tabs& tabs, int passes, std::vector<uint8_t>& samples,
                       std::vector<uint8_t>& tmpl, drovik::Scalars& out) {
  const int tbits = p.tbits;
  uint64_t total = 0;
  for (const TrainSeg& g : segs) total += g.len;
  samples.assign(total, 0);

  // The passes run on the template itself, or in reduced-table mode on a smaller buffer
  // that is spread over the template at the end.
  const int r = (p.ext_word >> 16) & 3;
  const int wbits = r == 0 ? tbits : drovik::reduced_tbits(tbits, r);
  drovik::assign_state_bytes(tmpl, state_bytes(p));
  drovik::StateBuffer work(r == 0 ? 0 : state_bytes(p, wbits));
  drovik::State s;
  drovik::cold_start(s, r == 0 ? tmpl.data() : work.data(), wbits, p);

  // First pass: one continuous pass over the sample buffer, each piece as soon as its
  // chunk is final.
  s.hist = samples.data();
  for (const TrainSeg& g : segs) {
    done.wait(static_cast<size_t>(g.chunk));
    std::memcpy(samples.data() + g.offset, dst + static_cast<uint64_t>(g.chunk) * chunk, g.len);
    drovik::learn_range(s, tabs, g.offset, g.offset + g.len);
  }
  drovik::end_pass(s);
  for (int i = 1; i < passes; ++i) drovik::prime_pass(s, tabs, samples.data(), samples.size());

  if (r != 0)
    drovik::expand_template(work.data(), wbits, tmpl.data(), tbits, weight_sets(p),
                            component_count(p));
  drovik::copy_scalars(s, out);
}

void train_local_templates(const std::vector<int>& list, const uint8_t* input, size_t chunk,
                           size_t total, int n, int L, const drovik::ModelWords& p,
                           const drovik::Tabs& tabs, int parallel, std::vector<uint8_t>& rebuild,
                           std::vector<std::vector<uint8_t>>& templates,
                           std::vector<drovik::Scalars>& scalars, int passes,
                           const drovik::RunContext* ctx) {
  std::vector<uint8_t> all, unused;
  build_samples(list, -1, chunk, input, total, all, unused, 0);
  if (rebuild.empty()) rebuild = all;
  const size_t count = L > 0 ? static_cast<size_t>(L) : 0;
  templates.assign(count, {});
  scalars.assign(count, drovik::Scalars{});

  // At most six priming runs at once: each may hold many state buffers.
  drovik::Semaphore slots(6);
  drovik::TaskGroup g;
  for (size_t k = 0; k < count; ++k) {
    g.start([&, k] {
      slots.acquire();
      struct Release {
        drovik::Semaphore& s;
        ~Release() { s.release(); }
      } release{slots};
      std::vector<uint8_t> mine;
      for (int c : list) {
        if (c < 0 || n <= 0 || static_cast<uint64_t>(c) * chunk >= total) continue;
        if (static_cast<int64_t>(c) * L / n != static_cast<int64_t>(k)) continue;
        const uint8_t* src = input + static_cast<uint64_t>(c) * chunk;
        mine.insert(mine.end(), src,
                    src + std::min<uint64_t>(chunk, total - static_cast<uint64_t>(c) * chunk));
      }
      const std::vector<uint8_t>& data = mine.empty() ? all : mine;
      drovik::prime_template(data.data(), data.size(), p, tabs, parallel, templates[k], scalars[k],
                             rebuild.data(), rebuild.size(), passes, 65536, ctx);
    });
  }
  g.join();
}

}  // namespace drovik
