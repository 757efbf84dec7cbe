// The model generations a chunk can be coded with, one row of functions each. The words of
// an archive pick the row once; a new generation adds a row here and nowhere else.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/run_context.h"
#include "format/model_words.h"
#include "model/encode_choice.h"
#include "model/coder_watch.h"
#include "model/chunk_model.h"
#include "model/tables.h"

namespace drovik {

struct ChunkSource;
struct TemplateMaking;
struct BestSearch;
struct EncodeChoice;

// The bytes a coder reads (in) or writes (out) for one stream, and its direction.
struct StreamIo {
  int dir = 0;  // 0 encode into out, 1 decode from in, 2 learn only
  uint64_t len = 0;
  uint8_t* out = nullptr;
  uint64_t out_cap = 0;
  const uint8_t* in = nullptr;
  uint64_t in_len = 0;
  // When set: looked at every few KB, may end the stream early; the generation sets its
  // decoder's slack.
  CoderWatch* watch = nullptr;
};

// The E8/E9 trial of a generation's encoder: the filter stays when the trial chunks code
// smaller with it.
struct FilterTrial {
  int chunks = 16;  // prime1 chunks the trial codes (unless the caller gives a count)
  // When the chunks are longer: the trial codes this many bytes of each (0: whole chunks),
  // and the chunks are coded once the filter is settled.
  uint64_t sample_bytes = 0;
  bool sides_at_once = false;  // both sides coded beside each other, each on half the threads
  bool lone_chunk = false;     // an input without a pool tries its one chunk
  // What the words and the pool become once the filter is taken (null: as they are);
  // returns the line for the diagnostic log.
  const char* (*taken)(ModelWords& w, int32_t& prime_chunks, int32_t prime1_chunks,
                       uint64_t size) = nullptr;
};

// Where a generation's encoder codes its prime chunks among the waves.
struct PrimeSchedule {
  // Prime work the first wave does not need may run beside the waves (the states of both
  // fit at once).
  bool beside_waves = false;
  // Without primed pool chunks, the cold chunks join the rest chunks' waves (coded first).
  bool cold_in_waves = false;
};

// What a generation makes of an archive's words.
enum class WordsVerdict {
  kSound,        // this build decodes them
  kUnsupported,  // a configuration this build does not code
  kDamaged,      // values no encoder writes (a reserved bit, a field out of range)
};

struct ModelGeneration {
  const char* name;
  // How a coded bit is decided, as list and info name it.
  const char* arith;
  // Bytes of a state buffer for the words.
  uint64_t (*state_bytes)(const ModelWords& w);
  // Starts a chunk state on buf (state_bytes bytes) from the source: a cold model or a copy
  // of its template, its scalars, its dictionary; the per-stream registers at their start
  // values. tabs: the run's tables, for a generation that reads them.
  std::unique_ptr<ChunkModel> (*open)(uint8_t* buf, const ChunkSource& src, const Tabs& tabs);
  // The words' name as info and list show it ("variant 43", "model 2").
  std::string (*words_name)(const ModelWords& w);
  // Whether this build decodes an archive of these words; the reason in error otherwise.
  WordsVerdict (*check_words)(const ModelWords& w, std::string& error);
  // The encoder's automatic choice for the S bytes at data (chunk_opt and prime_opt: the
  // caller's chunk size and prime-chunk count, 0 for automatic); without data, the largest
  // choice any S bytes may get (an estimate).
  ChosenParams (*choose)(const uint8_t* data, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                         Notes* notes);
  // What a compression's memory follows from: for the largest choice any S bytes may get,
  // and for the choice for the S bytes at data (trial: the E8/E9 trial may run).
  EncodeShape (*largest_shape)(uint64_t S, uint64_t chunk, int32_t prime_chunks);
  EncodeShape (*shape_of)(const uint8_t* data, uint64_t S, uint64_t chunk, int32_t prime_chunks,
                          bool trial);
  // The best-compression mode's search for the smallest archive of the S bytes at in.
  EncodeChoice (*best)(const uint8_t* in, uint64_t S, const BestSearch& search);
  // How its templates are made.
  const TemplateMaking* templates;
  FilterTrial filter_trial;
  PrimeSchedule prime_schedule;
  // Bytes of chunk states a wave holds at once unless the caller gives a budget.
  uint64_t wave_budget;
};

// Model 1's wave budget, which its decoders have always held to.
constexpr uint64_t DEFAULT_WAVE_BUDGET = uint64_t(1024) << 20;

// The generation that codes chunks of these words (ModelWords::generation; an unknown one
// falls back to the first, which callers refuse earlier through the magic).
const ModelGeneration& model_generation(const ModelWords& w);
// The model a compression codes with unless told otherwise: model 1, whose "DVKB" archives
// every earlier version wrote.
constexpr uint32_t DEFAULT_MODEL = 1;
// The generation a compression with model number `model` (1 .. model_count()) codes with.
const ModelGeneration& model_numbered(uint32_t model);
uint32_t model_count();

}  // namespace drovik
