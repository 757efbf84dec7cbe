// Model 2's best-compression search.
#pragma once
#include <cstdint>

#include "model/best_search.h"

namespace drovik {

// Model 2's best-compression mode: its automatic choice, then single changes of its words (each
// optional context group switched, the mixer's rate, the SSE stages' shift, the filter)
// tried on samples, the winning changes together, and a last round on the whole input of
// the searched and the automatic words, each in the automatic layout and in 4 MiB chunks,
// the smallest kept (the first of equals). Deterministic as choose_best.
EncodeChoice model2_best(const uint8_t* in, uint64_t S, const BestSearch& search);

}  // namespace drovik
