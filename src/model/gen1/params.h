// Model 1's automatic choice: byte statistics of the input and the decision tree that
// turns them, with the input size, into the header words and prime counts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/run_context.h"
#include "model/encode_choice.h"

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
// Statistics of the input followed by the decision tree.
ChosenParams auto_params(const uint8_t* data, uint64_t S, uint64_t chunk_opt, int32_t prime_opt,
                         drovik::Notes* notes = nullptr, int variant_opt = 0);

// The memory shape of the largest choice any S bytes may get (every chosen row's state, 16
// local templates, the largest automatic pool), and that of the choice for the S bytes at
// data (trial: the E8/E9 trial may run, and an accepted one takes up to 16 local templates
// and a pool of 56 chunks).
EncodeShape context_mixing_largest_shape(uint64_t S, uint64_t chunk, int32_t prime_chunks);
EncodeShape context_mixing_shape_of(const uint8_t* data, uint64_t S, uint64_t chunk,
                                    int32_t prime_chunks, bool trial);

}  // namespace drovik
