// What an encoder chooses for an input: the layout of its chunks and prime pool and the
// model's words, as its generation decides them.
#pragma once
#include <cstdint>

#include "format/inner.h"

#include "format/model_words.h"

namespace drovik {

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

// What a compression's memory follows from: its size, one state's bytes, the local
// templates, the chunk slots, the prime pool and the dictionary's bytes, the largest slot.
struct EncodeShape {
  uint64_t S = 0, state = 0, L = 0, slots = 0, pool = 0, dict = 0, bound = 0;
  bool segments = false;  // dictionaries built ahead, segment by segment
};

constexpr uint64_t DVK_MIB = 1048576;

}  // namespace drovik
