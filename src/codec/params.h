// Automatic parameter choice: byte statistics of the input and the decision tree that
// turns them, with the input size, into the header words and prime counts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/run_context.h"
#include "format/model_words.h"

namespace drovik {

// Byte classes counted over the examined windows of the input.
struct ByteStats {
  uint64_t total = 0;
  uint64_t printable = 0;  // 9..13 or 32..126
  uint64_t newlines = 0;
  uint64_t digits = 0;
  uint64_t punct = 0;  // ( ) ; < = > _ { }
  uint64_t zeros = 0;
};

// Everything the choice decides; the start values are those of a fresh run.
struct ChosenParams {
  uint64_t chunk = 16384;
  bool chunk_auto = true;
  ModelWords words;  // the model's header words and learning rate
  int32_t prime_chunks = 0;
  int32_t prime1_chunks = 0;
  int32_t train_chunks = -1;
  int32_t seg_span = 0;
  uint64_t n = 1;  // chunk count for the chosen chunk size
};

constexpr uint64_t DVK_MIB = 1048576;

// Number of statistics windows for an input of S bytes (16 from 64 MiB on).
int stat_windows(uint64_t S);
// Counts the byte classes: one window over the first MiB, or 16 spread windows of 64 KiB.
ByteStats byte_stats(const uint8_t* data, uint64_t S, int windows);
// The decision tree on given statistics. chunk_opt / prime_opt are the options (0 = auto).
// A pure function; its diagnostic lines go to notes when given.
// variant_opt != 0 takes that variant instead of the one the statistics point to, with
// everything that follows from it (flags, extension fields, learning rate); it must be one
// of the encoder's configurations (model/configs.h), else the statistics' variant stays.
ChosenParams choose_params(const ByteStats& st, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                           drovik::Notes* notes = nullptr, int variant_opt = 0);
// Model 2's choice for the S bytes at data: what the bytes look like (text or not, a
// record stride; model2_traits over four windows), then the layout: one chunk under
// 1 MiB; between, at most 8 chunks of max(1 MiB, S/8 rounded up to 64 KiB); from 16 MiB
// on chunks of 2 MiB for text and 3 MiB for other data. Up to 8 chunks one of them cold
// (half, at most 4, from 16 MiB), up to 63 four, from 64 a pool of 16 with 4 cold; whole sampled
// chunks of at most 4 MiB in all for the template, segments of 32 MiB, and the model's words with
// the contexts for the traits. Without data (an estimate): the largest choice for S.
// chunk_opt and prime_opt as for choose_params.
ChosenParams model2_params(const uint8_t* data, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                           drovik::Notes* notes = nullptr);
// Statistics of the input followed by the decision tree.
ChosenParams auto_params(const uint8_t* data, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                         drovik::Notes* notes = nullptr, int variant_opt = 0);

}  // namespace drovik
