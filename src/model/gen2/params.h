// Model 2's automatic choice of layout and words.
#pragma once
#include <cstdint>

#include "common/run_context.h"
#include "model/encode_choice.h"

namespace drovik {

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
// The memory shape of model2_params' largest choice for S bytes, whatever they are (model 2
// has no local templates, and its filter never changes the layout).
EncodeShape model2_shape(uint64_t S, uint64_t chunk, int32_t prime_chunks);
EncodeShape model2_shape_of(const uint8_t* data, uint64_t S, uint64_t chunk, int32_t prime_chunks,
                            bool trial);

}  // namespace drovik
