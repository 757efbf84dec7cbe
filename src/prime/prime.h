// Priming and training: templates, prime chunks, primed chunks, samples, dictionary index.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>
#include "model/state.h"
#include "model/tables.h"

namespace dvk {

void prime_template(const uint8_t* data, size_t len, int tbits, int ext_word, float learning_rate,
                    const Tabs& tabs, int parallel, std::vector<uint8_t>& tmpl, Scalars& out,
                    const uint8_t* rebuild, size_t rebuild_len, int flags, uint32_t variant_word,
                    int passes, size_t final_cap);
void rebuild_tables(State& s, const uint8_t* data, size_t len);
void expand_template(const uint8_t* src, int src_tbits, uint8_t* dst, int dst_tbits, int nmix,
                     int nm);

void build_dict_index(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                      std::vector<int>& head8, std::vector<int>& prev4, std::vector<int>& prev8,
                      std::vector<int>* older4, std::vector<int>* older8);
void build_dict_index_par(const uint8_t* dict, size_t len, int bits, std::vector<int>& head4,
                          std::vector<int>& head8, std::vector<int>& prev4,
                          std::vector<int>& prev8, int threads, std::vector<int>* older4,
                          std::vector<int>* older8);

}  // namespace dvk

// Chunk selection (encoder and decoder evaluate them from the header fields).
std::vector<int> prime_indices(int n, int k);
std::vector<int> prime_pool(int n, int k, int k1, int L);
std::vector<int> prime1_indices(int n, int k, int k1, int L);

// Listed chunks coded from a cold model on worker threads.
void cpu_prime_compress(const std::vector<int>& list, size_t chunk, const uint8_t* input,
                        size_t total, int tbits, int ext_word, float learning_rate,
                        const dvk::Tabs& tabs, int flags, uint32_t variant_word,
                        std::vector<uint8_t>& out, size_t bound, std::vector<uint32_t>& words);
// Decodes the listed chunks on worker threads; sets done[c] for every finished chunk.
void cpu_prime_decompress(const std::vector<int>& list, size_t chunk, const std::vector<uint8_t>& in,
                          size_t bound, const std::vector<uint32_t>& words, uint8_t* dst,
                          size_t total, int tbits, int ext_word, float learning_rate,
                          const dvk::Tabs& tabs, int flags, uint32_t variant_word,
                          std::atomic<char>* done);

// Listed chunks coded from a template with a dictionary on worker threads.
void cpu_primed_compress(const std::vector<int>& list, size_t chunk, const uint8_t* input,
                         size_t total, int tbits, int ext_word, float learning_rate,
                         const dvk::Tabs& tabs, int flags, uint32_t variant_word,
                         const std::vector<uint8_t>& tmpl, const dvk::Scalars& sc,
                         const uint8_t* dict, int dict_len, const int* head4, const int* head8,
                         int index_mask, const int* prev4, const int* prev8,
                         std::vector<uint8_t>& out, size_t bound, std::vector<uint32_t>& words,
                         const int* older4, const int* older8);
void cpu_primed_decompress(const std::vector<int>& list, size_t chunk,
                           const std::vector<uint8_t>& in, size_t bound,
                           const std::vector<uint32_t>& words, uint8_t* dst, size_t total,
                           int tbits, int ext_word, float learning_rate, const dvk::Tabs& tabs,
                           int flags, uint32_t variant_word, const std::vector<uint8_t>& tmpl,
                           const dvk::Scalars& sc, const uint8_t* dict, int dict_len,
                           const int* head4, const int* head8, int index_mask, const int* prev4,
                           const int* prev8, std::atomic<char>* done, const int* older4,
                           const int* older8);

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
void incremental_train(const std::vector<TrainSeg>& segs, size_t chunk, const uint8_t* dst,
                       const std::atomic<char>* done, int tbits, int ext_word, float learning_rate,
                       const dvk::Tabs& tabs, int flags, uint32_t variant_word, int passes,
                       std::vector<uint8_t>& samples, std::vector<uint8_t>& tmpl, dvk::Scalars& out);
void train_local_templates(const std::vector<int>& list, const uint8_t* input, size_t chunk,
                           size_t total, int n, int L, int tbits, int ext_word,
                           float learning_rate, const dvk::Tabs& tabs, int parallel, int flags,
                           uint32_t variant_word, std::vector<uint8_t>& rebuild,
                           std::vector<std::vector<uint8_t>>& templates,
                           std::vector<dvk::Scalars>& scalars, int passes);
