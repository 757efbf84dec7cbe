// What one codec run shares between its entry, the encoder and the decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/best.h"
#include "codec/codec.h"
#include "common/endian.h"
#include "common/run_context.h"
#include "format/inner.h"
#include "model/tables.h"
#include "prime/archive_plan.h"

namespace drovik {

// Where the time of a run went.
struct CodecTimes {
  double broadcast_ms = 0;
  double waves_ms = 0;
  double total_ms = 0;
};

// What a decode did: the chunks its coders began and the bytes they decoded (damage stops
// them early).
struct DecodeWork {
  uint64_t chunks = 0;
  uint64_t bytes = 0;
};

struct CodecRun {
  explicit CodecRun(drovik::RunContext& c) : ctx(c) {}
  drovik::RunContext& ctx;
  const EncodeChoice* choice = nullptr;  // set: the encoder takes it instead of choosing
  ChunkCrcs chunk_crcs;                  // decoding: the original chunks' CRC-32s, when known
  // The run's own copies of the model's stretch table and partial-byte hashes.
  float stretch[4096];
  uint32_t ph[256];
  drovik::Tabs tabs;
  double t_start = 0;  // milliseconds, for the timing line
  CodecTimes times;
  DecodeWork work;
  ArchivePlan plan;  // compression: the plan the archive was coded with
};

// Fills the run's tables for the arithmetic generation arith.
void init_run_tables(CodecRun& run, uint32_t arith);

// The compress and decompress paths; the input of the encoder is the run's own copy.
int dvk_compress(CodecRun& run, std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                 std::string& error);
int dvk_decompress(CodecRun& run, const uint8_t* archive, size_t size, ZeroedBytes& output,
                   std::string& error);

}  // namespace drovik
