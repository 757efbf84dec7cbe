// The codec: plain bytes in, inner archive out, and back. Results are the status codes
// of drovik.h; a failure leaves a one-line message in error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "common/zeroed_bytes.h"
#include "drovik.h"
#include "prime/archive_plan.h"

namespace drovik {

// Decoding: the CRC-32 of every original chunk, when known (a container's list). Each chunk
// is checked as soon as it is final and the first mismatch ends the run (archives whose
// E8/E9 filter spans the whole output are checked by the caller afterwards).
struct ChunkCrcs {
  const uint32_t* values = nullptr;
  size_t count = 0;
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

int dvk_encode(const uint8_t* input, size_t size, const RunSettings& settings,
               std::vector<uint8_t>& output, CodecInfo& info, std::string& error);
// dvk_encode over input that serves as the encoder's working copy: afterwards it holds
// the bytes the encoder coded (the E8/E9-filtered input when the archive says e8e9).
int dvk_encode_owned(std::vector<uint8_t>& input, const RunSettings& settings,
                     std::vector<uint8_t>& output, CodecInfo& info, std::string& error);
int dvk_decode(const uint8_t* input, size_t size, const RunSettings& settings,
               std::vector<uint8_t>& output, CodecInfo& info, std::string& error,
               const ChunkCrcs& chunk_crcs = {});
// dvk_decode into the decoder's own buffer, handed over without a copy.
int dvk_decode(const uint8_t* input, size_t size, const RunSettings& settings, ZeroedBytes& output,
               CodecInfo& info, std::string& error, const ChunkCrcs& chunk_crcs = {});
inline int dvk_encode(const std::vector<uint8_t>& input, const RunSettings& settings,
                      std::vector<uint8_t>& output, CodecInfo& info, std::string& error) {
  return dvk_encode(input.data(), input.size(), settings, output, info, error);
}
inline int dvk_decode(const std::vector<uint8_t>& input, const RunSettings& settings,
                      std::vector<uint8_t>& output, CodecInfo& info, std::string& error,
                      const ChunkCrcs& chunk_crcs = {}) {
  return dvk_decode(input.data(), input.size(), settings, output, info, error, chunk_crcs);
}

bool dvk_gpu_available(std::string* name);
const char* dvk_build_flavor();

}  // namespace drovik
