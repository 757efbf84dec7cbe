// Incremental priming (the decoder trains while its workers are still producing the
// chunks it waits for) and local templates, one per region of the file.
#include <algorithm>
#include <cstring>
#include "prime/prime.h"
#include "common/threads.h"

namespace drovik {

void incremental_train(const TrainSettings& ts, const std::vector<TrainSeg>& segs, size_t chunk,
                       const uint8_t* dst, const CompletionFlags& done,
                       std::vector<uint8_t>& samples, const TrainedTemplate& out) {
  model_generation(ts.words).templates->learn_arriving(ts, segs, chunk, dst, done, samples, out);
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
