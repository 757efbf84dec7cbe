// What one codec run shares between its entry, the encoder and the decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "common/endian.h"
#include "common/run_context.h"
#include "model/tables.h"

// The inner archive header words, as written or as read.
struct DvkHeader {
  int gen = 11;  // 11 DVKB, 10 DVKA, 9 DVK9, 8 DVK8, 7 DVK7
  uint64_t orig_size = 0;
  uint32_t chunk_size = 0;
  uint32_t tbits = 17;
  uint32_t chunk_count = 0;
  uint32_t prime_chunks = 0;
  uint32_t prime1_chunks = 0;
  uint32_t ext_word = 1;
  uint32_t segment_word = 0;
  uint32_t train_chunks = 0;
  uint32_t flags = 0;
  uint32_t variant_word = 0x1903FFFF;
  uint32_t e8e9 = 0;
  float learning_rate = 0.0024f;
};

constexpr uint32_t DVK_RAW = 0x80000000u;
constexpr uint64_t DVK_MAX_INPUT = 0x7FFFFFFFull;  // the encoder keeps sizes in 32 signed bits

inline uint64_t chunk_bound(uint64_t chunk) { return chunk + chunk / 8 + 64; }

// Appends the 60-byte "DVKB" header in field order, little-endian.
void put_header(std::vector<uint8_t>& out, const DvkHeader& h);

// Where the time of a run went.
struct DvkTimes {
  double broadcast_ms = 0;
  double waves_ms = 0;
  double total_ms = 0;
};

struct DvkRun {
  explicit DvkRun(dvk::RunContext& c) : ctx(c) {}
  dvk::RunContext& ctx;
  const DvkOptions* opts = nullptr;
  // The run's own copies of the model's stretch table and partial-byte hashes.
  float stretch[4096];
  uint32_t ph[256];
  dvk::Tabs tabs;
  double t_start = 0;  // milliseconds, for the timing line
  DvkTimes times;
};

// The compress and decompress paths; the input of the encoder is the run's own copy.
int dvk_compress(DvkRun& run, std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                 std::string& error);
int dvk_decompress(DvkRun& run, const uint8_t* archive, size_t size,
                   std::vector<uint8_t>& output, std::string& error);
