// The codec: plain bytes in, inner archive out, and back. Results are the status codes
// of drovik.h; a failure leaves a one-line message in error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/run_context.h"
#include "drovik.h"
#include "prime/archive_plan.h"

namespace drovik {

struct CodecOptions {
  uint32_t backend = 0;  // 0 auto, 1 GPU required, 2 CPU
  uint64_t chunk = 0;    // 0 = automatic
  int32_t prime_chunks = 0;
  int32_t threads = 0;   // 0 = automatic
  bool verbose = false;  // diagnostic lines go to log
  drovik::LogSink log;
  drovik::ProgressSink progress;
  // The caller's cancellation poll, when given.
  std::function<bool()> cancel;
  // Bytes of memory the run may take, 0 = no limit.
  uint64_t memory_limit = 0;
  // Prime work the waves do not need waits until after the first wave; switching it
  // off must not change a byte, which the tests check.
  bool defer_prime = true;
  // Search the encoder's freedoms for the smallest archive of this input.
  bool best = false;
  // The model generation a compression codes with: 1 (DVKB) or 2 (DVKC).
  uint32_t model = 1;
  // Tuning the caller gives in drovik_params (the programs from their environment).
  bool early_priming = false;  // templates start before the E8/E9 trial
  bool timing = false;         // priming timing lines go to log
  bool trial_set = false;      // trial_chunks replaces the default trial size
  int trial_chunks = 0;
  bool wave_budget_set = false;  // wave_budget replaces the default budget
  uint64_t wave_budget = 0;
  // Decoding: the CRC-32 of every original chunk, when known. Each chunk is checked as soon
  // as it is final and the first mismatch ends the run (archives whose E8/E9 filter spans
  // the whole output are checked by the caller afterwards).
  const uint32_t* chunk_crcs = nullptr;
  size_t chunk_crc_count = 0;
};

struct CodecInfo {
  std::string backend;
  uint32_t arith = 2;
  double seconds = 0.0;
  // Where the time of the run went.
  double broadcast_ms = 0;  // template copies into chunk states, summed over workers
  double waves_ms = 0;      // wall time of the wave loop
  double total_ms = 0;
  int threads = 0;  // the worker cap the run ended with (after any memory fit)
  // Decoding: the coded chunks begun and the bytes decoded, also when damage stopped it.
  uint64_t chunks_decoded = 0;
  uint64_t bytes_decoded = 0;
  // Compression: the plan the archive's chunks were coded with (empty when the best-mode
  // search's own archive is the result).
  ArchivePlan plan;
};

int dvk_encode(const uint8_t* input, size_t size, const CodecOptions& opts,
               std::vector<uint8_t>& output, CodecInfo& info, std::string& error);
// dvk_encode over input that serves as the encoder's working copy: afterwards it holds
// the bytes the encoder coded (the E8/E9-filtered input when the archive says e8e9).
int dvk_encode_owned(std::vector<uint8_t>& input, const CodecOptions& opts,
                     std::vector<uint8_t>& output, CodecInfo& info, std::string& error);
int dvk_decode(const uint8_t* input, size_t size, const CodecOptions& opts,
               std::vector<uint8_t>& output, CodecInfo& info, std::string& error);
inline int dvk_encode(const std::vector<uint8_t>& input, const CodecOptions& opts,
                      std::vector<uint8_t>& output, CodecInfo& info, std::string& error) {
  return dvk_encode(input.data(), input.size(), opts, output, info, error);
}
inline int dvk_decode(const std::vector<uint8_t>& input, const CodecOptions& opts,
                      std::vector<uint8_t>& output, CodecInfo& info, std::string& error) {
  return dvk_decode(input.data(), input.size(), opts, output, info, error);
}

bool dvk_gpu_available(std::string* name);
const char* dvk_build_flavor();

}  // namespace drovik
