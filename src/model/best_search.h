// What every generation's best-compression search shares: the choice it makes, what it
// gets from the pipeline (the caller's options, the threads, the coder of candidate
// archives, the filter's gate) and the trials on samples. Each generation's search lives in
// its folder; all of them decide from the input bytes and the options alone, so every
// machine makes the same archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/run_context.h"
#include "model/encode_choice.h"

namespace drovik {

// A complete choice of the encoder's freedoms.
struct EncodeChoice {
  ChosenParams p;
  int e8e9 = -1;  // -1: the trial decides; 0: off; 1: the whole input filtered
  // The inner archive of the whole input under this choice, when the search has coded it
  // already (its last round): the encoder takes it instead of coding the input again.
  std::vector<uint8_t> archive;
};

struct BestSearch {
  uint64_t chunk = 0;        // the caller's chunk size, 0: the search's
  int32_t prime_chunks = 0;  // the caller's prime-chunk count, 0: the search's
  int workers = 1;           // threads the search may use; the result never depends on them
  // The archive of in[0..S) under c from a quiet run of its own on `threads` threads (the
  // archive does not depend on their number); false on failure.
  std::function<bool(const uint8_t* in, uint64_t S, const EncodeChoice& c, int threads,
                     std::vector<uint8_t>& out)>
      code;
  // Whether the E8/E9 filter's gate lets its trial run on the S bytes at in.
  std::function<bool(const uint8_t* in, uint64_t S)> filter_gate;
  Notes* notes = nullptr;

  // Size of the archive of in[0..S) under c (UINT64_MAX on failure).
  uint64_t archive_size(const uint8_t* in, uint64_t S, const EncodeChoice& c, int threads) const;
  // The sample's archive size under each candidate laid out by trial, a trial to a thread
  // on `lanes` threads.
  std::vector<uint64_t> sample_sizes(const std::vector<uint8_t>& sample,
                                     const std::vector<EncodeChoice>& cands,
                                     EncodeChoice (*trial)(const EncodeChoice&, uint64_t),
                                     int lanes) const;
};

// What the candidates are tried on: the whole input, or pieces spread over it.
std::vector<uint8_t> trial_input(const uint8_t* in, uint64_t S);
bool same_choice(const EncodeChoice& a, const EncodeChoice& b);
// Index of the smallest size; the first of equals.
size_t smallest(const std::vector<uint64_t>& sizes);

}  // namespace drovik
