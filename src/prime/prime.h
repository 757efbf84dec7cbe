// Priming and training: templates, prime chunks, primed chunks, samples, dictionary index.
// Every coder takes the model's parameter record and the number of worker threads it
// may use; none of them reads a setting of its own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include "common/run_context.h"
#include "common/stop_flag.h"
#include "common/threads.h"
#include "model/chunk_coder.h"
#include "model/coder_watch.h"
#include "model/dict_view.h"
#include "model/stream_state.h"
#include "model/template_making.h"
#include "model/tables.h"

namespace drovik {

// The archive's templates as the words' generation makes them (model/template_making.h).
TemplateRecipe template_recipe(const ModelWords& w);
// Bytes of one chunk state of these words (their generation's row).
uint64_t chunk_state_bytes(const ModelWords& w);

// A template primed on data (rebuild: see TemplateMaking::prime).
void prime_template(const TrainSettings& ts, ByteView data, ByteView rebuild, size_t final_cap,
                    const TrainedTemplate& out);
// Ends a template that incremental_train learned, once the pool's bytes are decoded.
void finish_template(std::vector<uint8_t>& tmpl, const ModelWords& w, ByteView pool);

void build_dict_index(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                      std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                      std::vector<int>* older4, std::vector<int>* older8);
void build_dict_index_par(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                          std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                          int threads, std::vector<int>* older4, std::vector<int>* older8);

// Chunk selection (encoder and decoder evaluate them from the header fields).
std::vector<int> prime_indices(int n, int k);
std::vector<int> prime_pool(int n, int k, int k1, int L);
std::vector<int> prime1_indices(int n, int k, int k1, int L);

// What every chunk coder of a run shares: the model's words, the tables, the threads.
struct CoderRun {
  const ModelWords& words;
  const Tabs& tabs;
  int workers = 1;
};

// The listed chunks of an input of total bytes cut in chunks of `chunk` bytes.
struct ChunkList {
  const std::vector<int>& list;
  size_t chunk;
  size_t total;
};

// One slot of bound bytes and one word per chunk: what an encoder writes...
struct ChunkSlots {
  std::vector<uint8_t>& bytes;
  size_t bound;
  std::vector<uint32_t>& words;
};
// ...and what a decoder reads: slot c of bound bytes, or, from an archive, the payload at
// offset at[c] as long as chunk c's word says.
struct StoredSlots {
  StoredSlots(const std::vector<uint8_t>& slots, size_t slot_bytes,
              const std::vector<uint32_t>& chunk_words)
      : bytes{slots.data(), slots.size()}, bound(slot_bytes), words(chunk_words) {}
  StoredSlots(ByteView archive, const uint64_t* payload_at,
              const std::vector<uint32_t>& chunk_words)
      : bytes(archive), words(chunk_words), at(payload_at) {}
  // Chunk c's stored bytes, cut to what the buffer holds (empty when it holds none).
  ByteView payload(int c) const;

  ByteView bytes;
  size_t bound = 0;
  const std::vector<uint32_t>& words;
  const uint64_t* at = nullptr;
};

// What a decoder of listed chunks does besides decoding: its coders look at the run's stop
// flag every few KB (a chunk whose list position it stops is not begun), and check takes
// every chunk begun, at its list position, with its coder's watch (how it ended); false
// means damaged, and check has stopped the chunks after it.
struct ListedChecks {
  StopFlag* stop = nullptr;
  std::function<bool(int64_t position, int chunk, const CoderWatch& watch)> check;
};

// A template a chunk state starts from, with its scalars.
struct TemplateRef {
  const std::vector<uint8_t>& bytes;
  const Scalars& scalars;
};

// Listed chunks coded from a cold model on at most run.workers threads. With a stop flag,
// its cancellation stops the coders within a few KB and throws Cancelled.
void cpu_prime_compress(const CoderRun& run, const ChunkList& chunks, const uint8_t* input,
                        const ChunkSlots& out, const StopFlag* stop = nullptr);
// Decodes the listed chunks into dst; raises done's flag of every finished chunk (when given).
void cpu_prime_decompress(const CoderRun& run, const ChunkList& chunks, const StoredSlots& in,
                          uint8_t* dst, CompletionFlags* done,
                          const ListedChecks* checks = nullptr);

// Listed chunks coded from a template with a dictionary on at most run.workers threads.
void cpu_primed_compress(const CoderRun& run, const ChunkList& chunks, const uint8_t* input,
                         const TemplateRef& tmpl, const DictView& dict, const ChunkSlots& out,
                         const StopFlag* stop = nullptr);
void cpu_primed_decompress(const CoderRun& run, const ChunkList& chunks, const StoredSlots& in,
                           const TemplateRef& tmpl, const DictView& dict, uint8_t* dst,
                           CompletionFlags* done, const ListedChecks* checks = nullptr);

std::vector<TrainSeg> train_segments(const std::vector<int>& list, int d, size_t chunk,
                                     size_t total, int cap);
void build_samples(const std::vector<int>& list, int d, size_t chunk, const uint8_t* input,
                   size_t total, std::vector<uint8_t>& all, std::vector<uint8_t>& samples, int cap);
// True when the main template (d entries of the pool sampled) learns the very bytes the
// prime template learns (every prime1 chunk, whole) and nothing else: a generation whose
// templates come from their samples alone, with whole chunks sampled and the sampled
// entries being the prime1 chunks. One template then serves both.
bool main_template_is_prime_template(const ModelWords& w, const std::vector<int>& pool, int d,
                                     const std::vector<int>& prime1, size_t chunk, size_t total);
// Primes a template on the segments, each as soon as its chunk's flag is raised in done;
// samples receives the sample bytes.
void incremental_train(const TrainSettings& ts, const std::vector<TrainSeg>& segs, size_t chunk,
                       const uint8_t* dst, const CompletionFlags& done,
                       std::vector<uint8_t>& samples, const TrainedTemplate& out);

// Local templates: one per region of the file, the region of listed chunk c being
// c * templates.size() / n; each primed on its region's pool chunks (all of them when it
// has none) with the next-byte tables rebuilt from rebuild (all pool bytes when empty).
struct LocalTemplates {
  std::vector<std::vector<uint8_t>>& templates;
  std::vector<Scalars>& scalars;
};
void train_local_templates(const TrainSettings& ts, const ChunkList& pool, const uint8_t* input,
                           int n, int L, std::vector<uint8_t>& rebuild, const LocalTemplates& out);

}  // namespace drovik
