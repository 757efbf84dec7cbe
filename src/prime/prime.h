// Priming and training: templates, prime chunks, primed chunks, samples, dictionary index.
// Every coder takes the model's parameter record and the number of worker threads it
// may use; none of them reads a setting of its own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>
#include "common/run_context.h"
#include "common/threads.h"
#include "model/state.h"
#include "model/tables.h"

namespace drovik {

// Primes tmpl (sized and laid out for p) by `passes` update passes over data, then
// rebuilds the next-byte tables from rebuild (data when null). parallel != 0 takes the
// sliced path for long data. ctx, when given, receives the timing line.
void prime_template(const uint8_t* data, size_t len, const ModelWords& p, const Tabs& tabs,
                    int parallel, std::vector<uint8_t>& tmpl, Scalars& out, const uint8_t* rebuild,
                    size_t rebuild_len, int passes, size_t final_cap,
                    const RunContext* ctx = nullptr);
void rebuild_tables(State& s, const uint8_t* data, size_t len);
void expand_template(const uint8_t* src, int src_tbits, uint8_t* dst, int dst_tbits, int nmix,
                     int nm);

void build_dict_index(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                      std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                      std::vector<int>* older4, std::vector<int>* older8);
void build_dict_index_par(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                          std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                          int threads, std::vector<int>* older4, std::vector<int>* older8);

// A dictionary the primed coders search through its index.
struct DictView {
  const uint8_t* bytes = nullptr;
  int len = 0;
  const int* idx[6] = {};  // head4, head8, prev4, prev8, older4, older8
  int index_mask = 0;
};

// Chunk selection (encoder and decoder evaluate them from the header fields).
std::vector<int> prime_indices(int n, int k);
std::vector<int> prime_pool(int n, int k, int k1, int L);
std::vector<int> prime1_indices(int n, int k, int k1, int L);

// Listed chunks coded from a cold model on at most `workers` threads.
void cpu_prime_compress(const std::vector<int>& list, size_t chunk, const uint8_t* input,
                        size_t total, const drovik::ModelWords& p, const drovik::Tabs& tabs,
                        int workers, std::vector<uint8_t>& out, size_t bound,
                        std::vector<uint32_t>& words);
// Decodes the listed chunks; raises done's flag of every finished chunk (when given).
void cpu_prime_decompress(const std::vector<int>& list, size_t chunk,
                          const std::vector<uint8_t>& in, size_t bound,
                          const std::vector<uint32_t>& words, uint8_t* dst, size_t total,
                          const drovik::ModelWords& p, const drovik::Tabs& tabs, int workers,
                          drovik::CompletionFlags* done);

// Listed chunks coded from a template with a dictionary on at most `workers` threads.
void cpu_primed_compress(const std::vector<int>& list, size_t chunk, const uint8_t* input,
                         size_t total, const drovik::ModelWords& p, const drovik::Tabs& tabs,
                         int workers, const std::vector<uint8_t>& tmpl, const drovik::Scalars& sc,
                         const drovik::DictView& dict, std::vector<uint8_t>& out, size_t bound,
                         std::vector<uint32_t>& words);
void cpu_primed_decompress(const std::vector<int>& list, size_t chunk,
                           const std::vector<uint8_t>& in, size_t bound,
                           const std::vector<uint32_t>& words, uint8_t* dst, size_t total,
                           const drovik::ModelWords& p, const drovik::Tabs& tabs, int workers,
                           const std::vector<uint8_t>& tmpl, const drovik::Scalars& sc,
                           const drovik::DictView& dict, drovik::CompletionFlags* done);

// One piece of a training sample: len bytes from the start of chunk, at offset in the sample.
struct TrainSeg {
  int32_t chunk;
  uint64_t offset;
  uint64_t len;
};

std::vector<TrainSeg> train_segments(const std::vector<int>& list, int d, size_t chunk,
                                     size_t total, int cap);
void build_samples(const std::vector<int>& list, int d, size_t chunk, const uint8_t* input,
                   size_t total, std::vector<uint8_t>& all, std::vector<uint8_t>& samples, int cap);
// Primes a template on the segments, each as soon as its chunk's flag is raised in done.
void incremental_train(const std::vector<TrainSeg>& segs, size_t chunk, const uint8_t* dst,
                       const drovik::CompletionFlags& done, const drovik::ModelWords& p,
                       const drovik::Tabs& tabs, int passes, std::vector<uint8_t>& samples,
                       std::vector<uint8_t>& tmpl, drovik::Scalars& out);
void train_local_templates(const std::vector<int>& list, const uint8_t* input, size_t chunk,
                           size_t total, int n, int L, const drovik::ModelWords& p,
                           const drovik::Tabs& tabs, int parallel, std::vector<uint8_t>& rebuild,
                           std::vector<std::vector<uint8_t>>& templates,
                           std::vector<drovik::Scalars>& scalars, int passes,
                           const drovik::RunContext* ctx = nullptr);

}  // namespace drovik
