// The plan of an archive: its geometry, which chunks are primed and how, which template
// each chunk starts from and which dictionary it searches, all from the inner header
// alone. The decoder takes it as it is; the encoder writes its header words and builds the
// same plan from them, so the two sides cannot drift apart.
#pragma once
#include <cstdint>
#include <vector>

#include "format/inner.h"
#include "prime/prime.h"

namespace drovik {

// Bytes [begin, end) of the original.
struct OffsetRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t size() const { return end - begin; }
  friend bool operator==(const OffsetRange& a, const OffsetRange& b) {
    return a.begin == b.begin && a.end == b.end;
  }
};

struct ArchivePlan {
  ModelWords words;       // as the model takes them (no GPU prime-path bit)
  TemplateRecipe recipe;  // how the templates are made
  uint64_t size = 0, chunk = 0, n = 0;
  uint64_t bound = 0;       // largest payload of one chunk
  int train = 0;            // pool entries sampled for the main template (-1: all)
  int legacy = 0;           // the older generations' priming value in the segment word
  bool gpu_prime2 = false;  // model 1's prime2 chunks went through the kernels (flags bit 1)
  // The pool is the prime1 chunks (coded from cold models) and the prime2 chunks (from the
  // prime2 template, with the prime1 bytes as dictionary); the rest chunks start from the
  // main template, or from local template c * L / n, with the pool's bytes as dictionary.
  std::vector<int> pool, prime1, prime2, rest;
  bool shared_template = false;  // the main template serves the prime2 chunks too
  // Chunks per dictionary segment, 0 for none (local templates have none): rest chunk c
  // searches dictionary segment_of(c), where 0 is the pool's bytes and s >= 1 the pool's
  // bytes followed by segment_bytes(s).
  int segment_span = 0;
  // Parts each cold (prime1) chunk is coded in, each from a cold model of its own, so that
  // the decoder's first wave runs on that many times the threads.
  int cold_parts = 1;

  const ModelGeneration& generation() const { return model_generation(words); }
  int local_templates() const { return recipe.local_templates; }
  uint64_t state_bytes() const { return chunk_state_bytes(words); }
  int segment_of(int c) const { return segment_span ? c / segment_span : 0; }
  int segment_count() const;
  OffsetRange segment_bytes(int s) const;
  // Original bytes a segment dictionary adds to the pool's at most.
  uint64_t segment_bytes_max() const;
  OffsetRange chunk_bytes(int c) const;

  friend bool operator==(const ArchivePlan& a, const ArchivePlan& b);
};

ArchivePlan plan_archive(const InnerHeader& h);

}  // namespace drovik
